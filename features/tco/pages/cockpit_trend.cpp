/*
 * Turns a filled CockpitView into the JSON text of a chart and writes it as a chart element. One
 * pass over the twelve months fills four arrays of equal length, and these become three or four
 * series on two value axes. The view's Year and Now decide which months carry real cost and which
 * an average, so both must be set before the text is built.
 */
#include "features/tco/pages/cockpit_trend.h"

#include "features/tco/pages/chart.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::tco::pages {

using Json = nlohmann::json;

std::string buildCockpitTrendConfig(const http::Context& ctx, const CockpitView& v) {
  const model::Date today = model::LocalDay(v.Now);
  // The running year counts its months up to and including the current one, any other year all 12.
  // On 10 June n is 6, and it is at least 1, so the average below has a divisor.
  const int n = today.Year() == v.Year ? today.Month() : 12;
  double sum = 0;
  for (int m = 0; m < n; ++m) sum += v.Rollup.Monthly[m];
  const double avg = sum / n;

  Json cost = Json::array(), projection = Json::array(), per_km = Json::array(), prev = Json::array();
  bool has_prev = false;
  for (int m = 0; m < 12; ++m) {
    cost.push_back(m < n ? Json(round2(v.Rollup.Monthly[m])) : Json(nullptr));
    // Fills just the months where cost is null: 600 over six months gives 100 for each of July to
    // December.
    projection.push_back(m >= n && avg > 0 ? Json(round2(avg)) : Json(nullptr));
    // Null without kilometres avoids a division by zero; the line bridges the gap through
    // connectNulls.
    per_km.push_back(v.Rollup.MonthlyKm[m] > 0
                         ? Json(round2(v.Rollup.Monthly[m] / static_cast<double>(v.Rollup.MonthlyKm[m])))
                         : Json(nullptr));
    const bool set = v.Prev.Monthly[m] > 0;
    prev.push_back(set ? Json(round2(v.Prev.Monthly[m])) : Json(nullptr));
    has_prev = has_prev || set;
  }

  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const std::string cost_name = loc.T("cockpit.chart.cost_series");
  const std::string per_km_name = loc.T("cockpit.chart.per_km_series");
  const std::string prev_name = std::to_string(v.Year - 1);

  Json legend = Json::array({cost_name, per_km_name});
  Json series = Json::array();
  if (has_prev) {
    legend.push_back(prev_name);
    // Goes in before the cost bars; the gap of -100% lays them over each other, and the lower z
    // keeps this wider bar behind.
    series.push_back({{"name", prev_name}, {"type", "bar"}, {"data", prev}, {"barGap", "-100%"},
                      {"barWidth", "62%"}, {"z", 1},
                      {"itemStyle", {{"color", "var(--text-4)"}, {"opacity", 0.28},
                                     {"borderRadius", Json::array({2, 2, 0, 0})}}}});
  }
  series.push_back({{"name", cost_name}, {"type", "bar"}, {"stack", "cost"}, {"data", cost}, {"barWidth", "38%"},
                    {"z", 2}, {"itemStyle", {{"color", "var(--accent)"}}}});
  // Shares the stack with the cost series, so a projected month stands in the same slot as a real
  // one; its name stays out of the legend.
  series.push_back({{"name", loc.T("cockpit.chart.projection_series")}, {"type", "bar"}, {"stack", "cost"},
                    {"data", projection}, {"barWidth", "38%"}, {"z", 2},
                    {"itemStyle", {{"color", "var(--text-4)"}, {"opacity", 0.45}}}});
  series.push_back({{"name", per_km_name}, {"type", "line"}, {"yAxisIndex", 1}, {"data", per_km}, {"smooth", true},
                    {"connectNulls", true}, {"itemStyle", {{"color", "var(--text-3)"}}},
                    {"lineStyle", {{"width", 2}}}});

  Json months = Json::array();
  for (const std::string& label : monthLabels(ctx)) months.push_back(label);
  return chartOptionText({
      {"tooltip", {{"trigger", "axis"}}},
      {"legend", {{"data", legend}, {"top", 0}, {"left", "center"}}},
      {"grid", {{"left", "2%"}, {"right", "2%"}, {"bottom", "2%"}, {"top", "20%"}, {"containLabel", true}}},
      {"xAxis", {{"type", "category"}, {"data", months}, {"boundaryGap", true}}},
      {"yAxis", Json::array({Json{{"type", "value"}, {"name", "CHF"}},
                             Json{{"type", "value"}, {"position", "right"}, {"name", "CHF/km"},
                                  {"splitLine", {{"show", false}}}}})},
      {"axisPointer", {{"label", {{"show", false}}}}},
      {"series", series},
  });
}

Status CockpitTrendChart(html::Writer& w, const http::Context& ctx, const CockpitView& v) {
  chartComponent(w, ctx, buildCockpitTrendConfig(ctx, v));
  return Ok();
}

}  // namespace kamvoral::tco::pages
