// The fixed-costs tab of a vehicle's page.
#include "features/tco/components/charges.h"
#include "features/tco/components/dialog.h"
#include "features/tco/pages/breakdown.h"
#include "features/tco/pages/car_tabs.h"
#include "features/tco/pages/panel_parts.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::tco::pages {

// Without charges the panel shows a hint, closes the section and returns, so neither an empty
// table nor a yearly total of zero appears. The add button is written before that check and is
// there in both cases.
Status carFixkostenPanel(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // The id goes through jsStr because it ends up inside a quoted script string.
  panelWithButtonOpen(w, loc.T("cardetail.tab.fixkosten"), loc.T("cardetail.fixkosten.title"), "plus",
                      loc.T("cardetail.tab.fixkosten"), loc.T("cardetail.fixkosten.add_title"),
                      "@post('/api/cars/" + components::jsStr(a.Car.ID) + "/charges/new')");
  if (a.Charges.empty()) {
    w << "<p class=\"form-hint\">" << loc.T("cardetail.fixkosten.empty_hint") << "</p></section>";
    return Ok();
  }
  tableOpen(w, ctx,
            {loc.T("cardetail.fixkosten.th_category"), loc.T("table.th.amount"), loc.T("cardetail.fixkosten.th_interval"),
             loc.T("cardetail.fixkosten.th_period"), loc.T("cardetail.fixkosten.th_per_year")},
            true);
  w << "<tbody>";
  for (const auto& c : a.Charges) components::ChargeRow(w, ctx, c);
  w << "</tbody>";
  tableClose(w);
  // The yearly figure comes from chargesCurrentAnnual over the same list, not from adding up the
  // rows, so a change to ChargeRow does not alter it.
  w << "<div class=\"summary-row\"><span class=\"summary-label\">" << loc.T("cardetail.fixkosten.annual_label")
    << "</span> <span class=\"summary-value--fixed\">" << formatCHF(ctx, 0, chargesCurrentAnnual(a.Charges))
    << "</span></div></section>";
  return Ok();
}

}  // namespace kamvoral::tco::pages
