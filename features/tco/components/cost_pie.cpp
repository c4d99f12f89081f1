/*
 * Turns a list of cost buckets into a pie, either as SVG built here or as a JSON option for the
 * chart element. Both ways start from bucketsTotal, and drawable decides whether slices can be cut
 * from that total. CostPieCompare picks the two-year donut when both totals pass and otherwise
 * hands the selected year to renderBreakdownPie. Legend, slices and donut items share
 * categoryColorVar, which ties a colour to its category wherever it appears.
 */
#include "features/tco/components/cost_pie.h"

#include <cmath>
#include <set>

#include <fmt/format.h>

#include "features/tco/pages/chart.h"
#include "internal/i18n/format.h"
#include "internal/i18n/labels.h"
#include "internal/model/value.h"

namespace kamvoral::tco::components {

using Json = nlohmann::json;

namespace {

constexpr double kPi = 3.141592653589793;

// A total that slices can be cut from: above 0 and finite (one that overflowed has no shares).
bool drawable(double total) { return total > 0 && std::isfinite(total); }

void LegendItem(html::Writer& w, const http::Context& ctx, const model::CostBucket& b, double total, bool amounts) {
  w << "<div class=\"legend-item\"><span class=\"legend-color\" style=\"background:"
    << html::Attr(categoryColorVar(b.Category)) << "\"></span><span class=\"legend-label\">"
    << i18n::CostCategoryLabel(ctx, b.Category) << "</span> ";
  if (amounts) {
    w << "<span class=\"legend-amount\">CHF " << i18n::FormatterFromCtx(ctx).CHF(0, b.Amount) << "</span> ";
  }
  w << "<span class=\"legend-value\">" << formatPercentage(b.Amount, total) << "</span></div>";
}

// Sums the buckets itself, so the shares rest on the same total as the slices. A bucket of 0 still
// gets its line here although it has no slice.
void Legend(html::Writer& w, const http::Context& ctx, const Buckets& buckets, bool amounts) {
  const double total = bucketsTotal(buckets);
  w << "<div class=\"cost-pie-legend\">";
  for (const model::CostBucket& b : buckets) LegendItem(w, ctx, b, total, amounts);
  w << "</div>";
}

}  // namespace

// An empty list gives 0, which callers treat as nothing to draw. Large amounts can add up to
// infinity, so the result needs the drawable test before it is divided by.
double bucketsTotal(const Buckets& buckets) {
  double t = 0;
  for (const model::CostBucket& b : buckets) t += b.Amount;
  return t;
}

// Several categories share one colour, for example tax and vignette, so neighbouring slices can
// look alike and the titles tell them apart. A key not listed falls through to the asset colour.
std::string categoryColorVar(std::string_view c) {
  if (c == "fee" || c == "tax" || c == "vignette") return "var(--clr-buy)";
  if (c == "fuel") return "var(--clr-fuel)";
  if (c == "repair") return "var(--clr-repair)";
  if (c == "service") return "var(--clr-service)";
  if (c == "upgrade" || c == "cleaning" || c == "electricity") return "var(--clr-upgrade)";
  if (c == "insurance") return "var(--clr-fixed)";
  if (c == "parking_adhoc" || c == "parking_fixed") return "var(--clr-sell)";
  return "var(--clr-asset)";
}

// The finite test keeps a total of minus infinity out of the "0%" case, so it ends in the dash
// like the other non-finite totals. Otherwise 3 of 1000 gives 0.3 and one decimal, and 996 of 1000
// gives 99.6, written as "100%".
std::string formatPercentage(double amount, double total) {
  if (total <= 0 && std::isfinite(total)) return "0%";
  const double p = model::ShareOf(amount, total) * 100;
  return i18n::Formatter::Float(p < 1 ? 1 : 0, p) + "%";
}

std::string buildPieSlicePath(double cx, double cy, double r, double start, double sweep) {
  if (sweep <= 0) return "";
  // Cosine and sine measure from 3 o'clock, so 90 degrees are taken off to start at 12. SVG's y
  // axis points down, which makes growing angles run clockwise. With centre 100, radius 80, start
  // 0 and sweep 90, the arc runs from (100, 20) to (180, 100).
  const double a = (start - 90) * kPi / 180;
  const double b = (start + sweep - 90) * kPi / 180;
  // Two end points fit two arcs of the same radius. The flag after the rotation picks the longer
  // one for a sweep above 180, as for 200 degrees, and the fixed 1 draws it clockwise.
  return fmt::format("M {:.2f} {:.2f} L {:.2f} {:.2f} A {:.2f} {:.2f} 0 {} 1 {:.2f} {:.2f} Z", cx, cy,
                     cx + r * std::cos(a), cy + r * std::sin(a), r, r, sweep > 180 ? 1 : 0, cx + r * std::cos(b),
                     cy + r * std::sin(b));
}

// The slices are laid end to end: amounts of 3 and 1 give 270 degrees from 0, then 90 degrees from
// 270.
std::string buildPieSlices(const http::Context& ctx, const Buckets& buckets) {
  const double total = bucketsTotal(buckets);
  if (!drawable(total)) return "";
  html::Writer w;
  double start = 0;
  for (const model::CostBucket& b : buckets) {
    const double sweep = b.Amount / total * 360;
    const std::string style = "fill:" + categoryColorVar(b.Category) + ";stroke:var(--surface-raised);stroke-width:1.5";
    // Titles round to whole percent, unlike the legend: a share of 0.3 % reads "0%" here and
    // "0.3%" there.
    const std::string title =
        i18n::CostCategoryLabel(ctx, b.Category) + ": " + i18n::Formatter::Float(0, b.Amount / total * 100) + "%";
    // The small tolerance catches a single bucket whose share comes out a hair under 360 through
    // floating-point division.
    if (sweep >= 360 - 1e-9) {
      // A path cannot close a full circle onto itself: the whole pie is one disc.
      w << "<circle cx=\"100\" cy=\"100\" r=\"80\" style=\"" << html::Attr(style) << "\"><title>" << title
        << "</title></circle>";
    } else if (sweep > 0) {
      w << "<path d=\"" << html::Attr(buildPieSlicePath(100, 100, 80, start, sweep)) << "\" style=\""
        << html::Attr(style) << "\"><title>" << title << "</title></path>";
    }
    start += sweep;
  }
  return w.Take();
}

// The two tests differ on purpose for totals such as +infinity: that is not <= 0, so the container
// and legend are written, but it is not drawable, so the SVG is left out.
Status renderBreakdownPie(html::Writer& w, const http::Context& ctx, const Buckets& buckets, bool amounts) {
  const double total = bucketsTotal(buckets);
  if (total <= 0) return Ok();
  w << "<div class=\"cost-pie-container\">";
  if (drawable(total)) {
    // The slices are finished markup whose styles and titles were escaped while they were built.
    // Escaping them again would show tags as text.
    w << "<svg viewBox=\"0 0 200 200\" class=\"cost-pie-chart\">" << html::Trusted(buildPieSlices(ctx, buckets))
      << "</svg>";
  }
  Legend(w, ctx, buckets, amounts);
  w << "</div>";
  return Ok();
}

Status CostPieChart(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  return renderBreakdownPie(w, ctx, model::CostBreakdown(a.Entries, a.EnergyByCategory, a.FixedByCategory), false);
}

// Walks the given order rather than the buckets, so two rings built with one order have the same
// category at the same index.
Json pieItems(const http::Context& ctx, const Buckets& buckets, const std::vector<std::string>& order) {
  Json items = Json::array();
  for (const std::string& cat : order) {
    double amount = 0;
    for (const model::CostBucket& b : buckets) {
      if (b.Category == cat) amount = b.Amount;
    }
    // Rounds halves away from zero, so 1234.5 becomes 1235. An infinite amount stays infinite here
    // and turns into null when the JSON is written.
    items.push_back({{"value", std::round(amount)},
                     {"name", i18n::CostCategoryLabel(ctx, cat)},
                     {"itemStyle", {{"color", categoryColorVar(cat)}}}});
  }
  return items;
}

std::string buildCockpitPieConfig(const http::Context& ctx, const Buckets& cur, const Buckets& prev, int year,
                                  int prev_year) {
  std::vector<std::string> order;
  std::set<std::string> seen;
  // The selected year goes first, then the categories found just in the year before. Fuel and tax
  // against insurance and fuel give fuel, tax, insurance.
  for (const Buckets* list : {&cur, &prev}) {
    for (const model::CostBucket& b : *list) {
      if (seen.insert(b.Category).second) order.push_back(b.Category);
    }
  }
  auto ring = [&](const Buckets& list, int y, const char* inner, const char* outer) {
    return Json{{"name", std::to_string(y)},
                {"type", "pie"},
                {"radius", Json::array({inner, outer})},
                {"center", Json::array({"50%", "50%"})},
                {"label", {{"show", false}}},
                {"labelLine", {{"show", false}}},
                {"data", pieItems(ctx, list, order)}};
  };
  // The ring's itemStyle holds border and opacity, while the colour sits in the itemStyle of the
  // data items. The lower opacity makes the earlier year paler without a second set of colours.
  Json inner = ring(prev, prev_year, "30%", "46%");
  inner["itemStyle"] = {{"borderColor", "var(--surface-raised)"}, {"borderWidth", 1.5}, {"opacity", 0.42}};
  Json outer = ring(cur, year, "56%", "78%");
  outer["itemStyle"] = {{"borderColor", "var(--surface-raised)"}, {"borderWidth", 1.5}};
  return pages::chartOptionText({
      {"tooltip", {{"trigger", "item"}, {"formatter", "{a} · {b}: CHF {c} ({d}%)"}}},
      {"legend", {{"show", false}}},
      {"xAxis", {{"show", false}}},
      {"yAxis", {{"show", false}}},
      {"title", Json::array({Json{{"text", std::to_string(year)}, {"left", "center"}, {"top", "42%"},
                                  {"textStyle", {{"color", "var(--text-2)"}, {"fontSize", 14}, {"fontWeight", 600}}}},
                             Json{{"text", std::to_string(prev_year)}, {"left", "center"}, {"top", "53%"},
                                  {"textStyle", {{"color", "var(--text-4)"}, {"fontSize", 11}}}}})},
      {"series", Json::array({inner, outer})},
  });
}

Status CostPieCompare(html::Writer& w, const http::Context& ctx, const Buckets& cur, const Buckets& prev,
                      bool amounts, int year, int prev_year) {
  // The fallback draws the selected year alone, so if that year's total is 0 nothing appears, even
  // when the year before had costs.
  if (!drawable(bucketsTotal(prev)) || !drawable(bucketsTotal(cur))) return renderBreakdownPie(w, ctx, cur, amounts);
  w << "<div class=\"cost-pie-container\">";
  pages::chartComponent(w, ctx, buildCockpitPieConfig(ctx, cur, prev, year, prev_year), "cost-pie-echarts");
  Legend(w, ctx, cur, amounts);
  w << "</div>";
  return Ok();
}

}  // namespace kamvoral::tco::components
