/*
 * Writes the overview panel of a vehicle, going from prose to figures to charts. carOverviewPanel
 * calls the local writers in page order, all on the same writer, and they take their numbers from
 * the finished analysis; the composition of the cost per kilometre comes from costBreakdown. The
 * text and figure parts return nothing and cannot report an error, while the three charts can, and
 * the first failure ends the panel with that status. Parts without a meaningful amount are left
 * out instead of being shown as zero.
 */
#include "features/tco/pages/car_overview.h"

#include "features/tco/components/cost_pie.h"
#include "features/tco/pages/breakdown.h"
#include "features/tco/pages/chart.h"
#include "features/tco/pages/view_opts.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/ai_notice.h"

namespace kamvoral::tco::pages {

namespace {

// Expects a narrative that is not empty; carOverviewPanel checks this. While a new text is being
// prepared the old one stays visible with a note behind it. The disclaimer naming the provider
// appears just when AIOn is set.
void Insight(html::Writer& w, const http::Context& ctx, const InsightView& v) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"cost-insight\"><p class=\"eyebrow cost-insight__eyebrow\">" << loc.T("cardetail.insight.eyebrow")
    << "</p><p class=\"cost-insight__text\">" << v.Narrative << " ";
  if (v.Updating) {
    w << "<span class=\"cost-insight__updating\">" << loc.T("cardetail.insight.updating") << "</span>";
  }
  w << "</p>";
  if (v.AIOn) ui::AIDisclaimer(w, ctx, ui::kPurposeCostAnalysis, v.Provider);
  w << "</div>";
}

// The stacked bar of the cost per kilometre with its legend; nothing for a total of 0 or less.
void CostDNA(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  // Uses the default segments, as the bar in the vehicle list does, so the same analysis gives the
  // same figure in both places.
  const Breakdown b = costBreakdown(defaultBreakdownOpts(), a);
  if (!(b.Total > 0)) return;
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"cost-dna\"><div class=\"cmp-hero cost-dna__hero\"><span class=\"cmp-hero__val\">"
    << formatFloat(ctx, 3, b.Total) << "</span> <span class=\"cmp-hero__unit\">" << loc.T("comparison.all_in")
    << "</span> ";
  // The monthly figure is an addition to the hero line; without a positive value the cost per
  // kilometre stands alone.
  if (b.Monthly > 0) {
    w << "<span class=\"cmp-hero__month\">"
      << loc.Tf("comparison.per_month", {{"V", formatCHF(ctx, 0, b.Monthly)}}) << "</span>";
  }
  w << "</div><div class=\"cmp-bar cost-dna__bar\" aria-hidden=\"true\">";
  for (const auto& s : b.Segs) {
    // The bar leaves out segments with no share, but the legend below lists them all, so a segment
    // at zero is still named there with its value.
    if (!(s.Pct > 0)) continue;
    w << "<span class=\"cmp-bar__seg cmp-seg--" << s.Key << "\" style=\"" << cssWidth(s.Pct) << "\"></span>";
  }
  w << "</div><ul class=\"cmp-legend cost-dna__legend\">";
  for (const auto& s : b.Segs) {
    w << "<li class=\"cmp-legend__item\"><span class=\"cmp-legend__dot cmp-seg--" << s.Key
      << "\"></span> <span class=\"cmp-legend__lbl\">" << segmentLabel(ctx, s.Key)
      << "</span> <span class=\"cmp-legend__val\">" << formatFloat(ctx, 3, s.Val) << "</span></li>";
  }
  w << "</ul></div>";
}

void Item(html::Writer& w, std::string_view label, std::string_view value_class, std::string_view value) {
  w << "<span class=\"summary-label\">" << label << "</span> <span class=\"" << value_class << "\">" << value
    << "</span>";
}

// Workshop, fixed costs and the total are always written, even at zero. The other figures appear
// under their own conditions.
void SummaryRow(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  auto chf = [&ctx](double x) { return formatCHF(ctx, 0, x); };
  w << "<div class=\"summary-row\">";
  Item(w, loc.T("cardetail.overview.workshop_label"), "summary-value--service", chf(a.WorkshopTotal));
  // Written as a note to the workshop figure before it, not as a separate item, since it is a
  // share of that amount.
  if (a.WorkshopRepairTotal > 0) {
    w << " <span class=\"summary-sub\">"
      << loc.Tf("cardetail.overview.repair_share", {{"Amount", chf(a.WorkshopRepairTotal)}}) << "</span>";
  }
  if (a.UpgradeTotal > 0) {
    w << " ";
    Item(w, loc.T("cardetail.overview.upgrade_label"), "summary-value--upgrade", chf(a.UpgradeTotal));
  }
  w << " ";
  Item(w, loc.T("cardetail.overview.fixed_label"), "summary-value--fixed", chf(a.FixedCostsTotal));
  if (a.ImputedCapitalCost > 0) {
    w << " ";
    // The rate is stored as a fraction, so 0.035 is multiplied by 100 and shown as 3.5.
    Item(w,
         loc.Tf("cardetail.overview.capital_label", {{"Rate", formatFloat(ctx, 1, 100 * a.ImputedInterestRate)}}),
         "summary-value--fixed", chf(a.ImputedCapitalCost));
    w << " <span class=\"summary-sub\">" << loc.T("cardetail.overview.capital_note") << "</span>";
  }
  const auto& est = a.SellEstimate;
  // The residual value is shown for a vehicle still owned whose estimate was worked out by a
  // method; an estimate entered by hand is left out. The minus sign in front marks it as an amount
  // that lowers the cost.
  if (!a.IsSold && est.HasValue && !est.IsManual) {
    w << " ";
    Item(w, loc.Tf("cardetail.overview.residual_label", {{"Method", sellEstimateMethodLabel(est)}}),
         "summary-value--asset", "\u2212" + chf(est.Value));
  }
  w << " ";
  // Until the vehicle is sold the total is labelled as an estimate.
  Item(w, loc.T(a.IsSold ? "cardetail.overview.tco_label" : "cardetail.overview.tco_est_label"),
       "summary-value--tco", chf(a.TotalCost));
  // This item is a cost per kilometre with three decimals, unlike the franc amounts before it, and
  // it needs both the capital cost and the adjusted figure to be positive.
  if (a.ImputedCapitalCost > 0 && a.AdjCostPerKmEconomic > 0) {
    w << " ";
    Item(w, loc.T("cardetail.overview.tco_capital_label"), "summary-value--tco",
         formatFloat(ctx, 3, a.AdjCostPerKmEconomic));
  }
  w << "</div>";
}

}  // namespace

Status carOverviewPanel(html::Writer& w, const http::Context& ctx, const std::optional<InsightView>& insight,
                        const CarAnalysis& a) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<section class=\"panel\"><div class=\"section-head\"><div class=\"section-head__titles\"><p class=\"eyebrow\">"
    << loc.T("cardetail.overview.eyebrow") << "</p><h3 class=\"section-head__title\">"
    << loc.T("cardetail.overview.title") << "</h3></div></div>";
  // An insight with an empty narrative is treated like no insight, so no empty box appears.
  if (insight && !insight->Narrative.empty()) Insight(w, ctx, *insight);
  CostDNA(w, ctx, a);
  SummaryRow(w, ctx, a);
  // The pie is written directly into the section, while each of the two charts after it gets a
  // container. A failing chart leaves the tags opened so far unclosed in w.
  if (auto st = components::CostPieChart(w, ctx, a); !st) return st;
  w << "<div class=\"chart-container\">";
  if (auto st = CostBreakdownChart(w, ctx, a); !st) return st;
  w << "</div><div class=\"chart-container\">";
  if (auto st = CostPerKmChart(w, ctx, a); !st) return st;
  w << "</div></section>";
  return Ok();
}

}  // namespace kamvoral::tco::pages
