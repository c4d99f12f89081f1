// The maintenance tab of a vehicle's page: the service intervals with their due state and the
// tyre sets card below them.
#include <cmath>

#include "features/tco/components/dialog.h"
#include "features/tco/components/maintenance.h"
#include "features/tco/pages/breakdown.h"
#include "features/tco/pages/car_tabs.h"
#include "features/tco/pages/interval_rows.h"
#include "features/tco/pages/panel_parts.h"
#include "features/tco/pages/reminders.h"
#include "internal/base/strings.h"
#include "internal/i18n/localizer.h"
#include "internal/model/catalog.h"
#include "internal/ui/icons.h"

namespace kamvoral::tco::pages {

using components::jsStr;

namespace {

// Fills a cell whose value is unknown: no age, no known distance or no recorded tread depth.
constexpr std::string_view kDash = "\u2014";

}  // namespace

// The text shows rounded years, but the status is taken from the exact months, so equal texts can
// carry different states: 71 months reads as 6 years and is soon, 72 months reads the same and is
// overdue. The pre-2000 case returns before the months are computed, so its age date has no
// influence.
std::pair<std::string, std::string> tyreAgeDisplay(const http::Context& ctx, model::Time now,
                                                   const model::TyreSet& set) {
  if (!set.HasAge) return {std::string(kDash), "unknown"};
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  if (set.AgePreTwoK) return {loc.T("cardetail.tyres.age_pre2000"), "overdue"};
  const double months = set.AgeMonths(now);
  // The limit of 12 is tested before rounding; otherwise 11 months would round to 1 year instead
  // of showing as less than one.
  std::string text = months < 12 ? loc.T("cardetail.tyres.age_lt1")
                                 : loc.Tf("cardetail.tyres.age_years",
                                          {{"N", static_cast<long long>(std::round(months / 12))}});
  // The note is added to either form of the text, so a young set dated by its purchase carries it
  // as well.
  if (!set.AgeFromDOT) text += " (" + loc.T("cardetail.tyres.age_purchase_note") + ")";
  // The higher limit is tested first; the other way round, 72 months would already stop at soon.
  const char* status = months >= 72 ? "overdue" : months >= 60 ? "soon" : "ok";
  return {text, status};
}

// A depth of zero or less counts as not recorded. The remaining distance is added only with a
// known wear rate and a projection above zero, so a set with nothing left shows its depth alone.
std::string tyreTreadDisplay(const http::Context& ctx, const model::TyreSet& set) {
  if (set.LastTreadMm <= 0) return std::string(kDash);
  std::string text = formatFloat(ctx, 1, set.LastTreadMm) + " mm";
  if (set.WearKnown && set.ProjectedRemainingKm > 0) {
    text += " · " + i18n::Tf(ctx, "cardetail.tyres.tread_remaining", {{"Km", formatInt(ctx, set.ProjectedRemainingKm)}});
  }
  return text;
}

// The flag is true exactly when there are rows to show. A single set stays hidden until some entry
// records a seasonal swap; two sets show without one.
std::pair<std::vector<TyreSetRow>, bool> CarTyreSets(const http::Context& ctx, const CarAnalysis& a,
                                                     model::Time now) {
  const std::vector<model::TyreSet> sets = model::DeriveTyreSets(a.Entries, a.KmEnd);
  if (sets.empty()) return {{}, false};
  int swaps = 0;
  for (const auto& e : a.Entries) swaps += e.HasServiceItem(model::item::kSeasonalSwap) ? 1 : 0;
  if (sets.size() < 2 && swaps == 0) return {{}, false};
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  std::vector<TyreSetRow> rows;
  for (const auto& s : sets) {
    TyreSetRow r;
    r.Label = s.Label;
    r.Active = s.Active;
    r.StatusLabel = loc.T(s.Active ? "cardetail.tyres.badge_mounted" : "cardetail.tyres.badge_stored");
    // The pair is unpacked straight into the two fields, which keeps the text and the status from
    // the same call and the same moment.
    std::tie(r.AgeText, r.AgeStatus) = tyreAgeDisplay(ctx, now, s);
    // The decision rests on KmKnown rather than on the number, so a known distance of 0 km is
    // shown as such and not as a dash.
    r.KmText = s.KmKnown ? loc.Tf("cardetail.tyres.km_value", {{"Km", formatInt(ctx, s.Km)}}) : std::string(kDash);
    r.TreadText = tyreTreadDisplay(ctx, s);
    rows.push_back(std::move(r));
  }
  return {rows, true};
}

// The visibility is settled before the first tag, so a hidden card leaves no empty heading or
// wrapper behind.
void tyreSetsCard(html::Writer& w, const http::Context& ctx, const CarAnalysis& a, model::Time now) {
  const auto [rows, show] = CarTyreSets(ctx, a, now);
  if (!show) return;
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"wartung-radsaetze\" style=\"margin-top:1.5rem\"><h4 class=\"section-head__title\" "
       "style=\"font-size:0.95rem;margin-bottom:0.6rem\">";
  ui::Icon(w, "disc");
  w << "<span>" << loc.T("cardetail.tyres.title") << "</span></h4>";
  // The five headings match the five cells written per row below; a new column needs both. The
  // closing false goes with rows that have no action cell.
  tableOpen(w, ctx,
            {loc.T("cardetail.tyres.th_set"), loc.T("cardetail.tyres.th_status"), loc.T("cardetail.tyres.th_age"),
             loc.T("cardetail.tyres.th_km"), loc.T("cardetail.tyres.th_tread")},
            false);
  w << "<tbody>";
  for (const auto& r : rows) {
    w << "<tr class=\"entry-row\"><td class=\"entry-desc\">" << r.Label << "</td><td class=\"entry-date\"><span class=\""
      << (r.Active ? "badge badge--solid" : "badge") << "\">" << r.StatusLabel
      << "</span></td><td class=\"entry-desc\"><span class=\"" << reminderStatusClass(r.AgeStatus) << "\">"
      << r.AgeText << "</span></td><td class=\"entry-date\">" << r.KmText << "</td><td class=\"entry-date\">"
      << r.TreadText << "</td></tr>";
  }
  w << "</tbody>";
  tableClose(w);
  w << "<p class=\"form-hint\">" << loc.T("cardetail.tyres.hint") << "</p></div>";
}

// The clock is read once and handed to the interval rows and the tyre card, so due states and tyre
// ages on one page refer to the same moment.
Status carWartungPanel(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const model::Time now = model::Now();
  // The id goes through jsStr because this path ends up inside single-quoted strings of the button
  // expressions.
  const std::string base = "/api/cars/" + jsStr(a.Car.ID);
  // Without any stored interval the panel offers the seed button and, at the end, the hint; both
  // disappear once one exists.
  const bool stored = !a.ServiceIntervals.empty();
  w << "<section class=\"panel\">";
  panelHeadOpen(w, loc.T("cardetail.tab.wartung"), loc.T("cardetail.wartung.title"));
  w << "<div class=\"journal-actions\">";
  if (!a.Car.IsTrailer()) {
    headButton(w, "btn--soft", "refresh-cw", loc.T("cardetail.swap.button_label"),
               loc.T("cardetail.swap.button_title"), "@post('" + base + "/swap/new')");
    w << " ";
  }
  if (!stored) {
    headButton(w, "btn--soft", "sparkles", loc.T("cardetail.wartung.seed_label"), loc.T("cardetail.wartung.seed_title"),
               "@post('" + base + "/intervals/seed')");
    w << " ";
  }
  headButton(w, "btn--soft", "plus", loc.T("cardetail.wartung.add_label"), loc.T("cardetail.wartung.add_title"),
             "@post('" + base + "/intervals/new')");
  // Closes the button group and then the head that panelHeadOpen left open.
  w << " </div></div>";
  tableOpen(w, ctx,
            {loc.T("cardetail.wartung.th_item"), loc.T("cardetail.fixkosten.th_interval"),
             loc.T("cardetail.wartung.th_last"), loc.T("cardetail.wartung.th_due")},
            true);
  w << "<tbody>";
  for (const IntervalRow& r : CarIntervalRows(ctx, a, now)) {
    w << "<tr class=\"entry-row\"><td class=\"entry-desc\">" << r.Label << "</td><td class=\"entry-date\">"
      << r.EveryText << "</td><td class=\"entry-date\">" << r.LastDoneText
      << "</td><td class=\"entry-desc\"><span class=\"" << reminderStatusClass(r.Status) << "\">" << r.Detail
      << "</span></td><td class=\"entry-actions entry-actions--view\">";
    if (a.CanEdit()) {
      // The item is encoded from the inside out: percent-encoding for the URL path, jsStr for the
      // script string, html::Attr for the attribute. The browser undoes these layers in the
      // opposite order, so they cannot be swapped. The route names the item and not an interval
      // ID, so rows that are not stored can have this button too.
      w << "<button type=\"button\" class=\"btn btn--icon btn--sm\" data-on:click=\""
        << html::Attr("@post('" + base + "/service/" + jsStr(str::PercentEncode(r.Item)) + "/done/new')")
        << "\" title=\"" << html::Attr(loc.T("cardetail.svcdone.button_title")) << "\">";
      ui::Icon(w, "check");
      w << "</button> ";
    }
    // These actions address the interval by its ID, so they are limited to stored rows.
    if (r.Stored) components::ServiceIntervalRowActions(w, ctx, r.ID);
    w << "</td></tr>";
  }
  w << "</tbody>";
  tableClose(w);
  // The card belongs inside the section, so it has to be written before the closing tag below.
  tyreSetsCard(w, ctx, a, now);
  if (!stored) w << "<p class=\"form-hint\">" << loc.T("cardetail.wartung.hint_text") << "</p>";
  w << "</section>";
  return Ok();
}

}  // namespace kamvoral::tco::pages
