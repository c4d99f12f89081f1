/*
 * Builds the option texts of three charts that compare vehicles: cost per kilometre by segment,
 * spans of ownership, and kilometres per month. The builders do not depend on each other; each
 * collects plain values from the analyses, turns them into JSON arrays and returns kNoChart when
 * there is nothing to draw. The monthly chart needs the most work, since it estimates the odometer
 * at month bounds by interpolating between the readings of the journal.
 */
#include "features/tco/pages/comparison_charts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "features/tco/pages/breakdown.h"
#include "features/tco/pages/chart.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::tco::pages {

using Json = nlohmann::json;

namespace {

std::string segmentColor(std::string_view key) {
  if (key == "depreciation") return "var(--clr-buy)";
  if (key == "upkeep") return "var(--clr-service)";
  if (key == "invest") return "var(--clr-upgrade)";
  if (key == "fixed") return "var(--clr-fixed)";
  if (key == "energy") return "var(--clr-fuel)";
  return "var(--clr-asset)";
}

// A month as a fractional year: 2024 + (3 − 1) / 12 for March 2024.
double YearFraction(model::Date d) { return d.Year() + (d.Month() - 1) / 12.0; }

// Ownership span of one vehicle.
struct span {
  std::string name;
  model::Time startDate;
  model::Time endDate;
  // True without a sale: endDate is then the current instant and the label shows the word for
  // today.
  bool ongoing = false;
};

// One odometer reading of the kilometre chart.
struct kmReading {
  model::Time t;
  double km = 0;
};

// The odometer at t over readings sorted by time; −1 outside them or with fewer than two.
double odometer(const std::vector<kmReading>& pts, model::Time t) {
  if (pts.size() < 2 || t < pts.front().t || t > pts.back().t) return -1;
  for (size_t i = 1; i < pts.size(); ++i) {
    if (pts[i].t < t) continue;
    const kmReading& a = pts[i - 1];
    const kmReading& b = pts[i];
    // Happens only if the first two readings share a date and t is that date; the division below
    // would have a zero divisor, so the later reading counts.
    if (a.t == b.t) return b.km;
    // Linear between neighbours: 1000 km on day 0 and 2000 on day 10 give 1400 on day 4.
    const double f = static_cast<double>((t - a.t).count()) / static_cast<double>((b.t - a.t).count());
    return a.km + f * (b.km - a.km);
  }
  return -1;
}

model::Date FirstOfMonth(model::Date d) { return model::Date::FromCivil(d.Year(), d.Month(), 1); }

}  // namespace

std::string buildComparisonBarConfig(const http::Context& ctx, const std::vector<CarAnalysis>& cars,
                                     const ViewOpts& opts) {
  if (cars.empty()) return std::string(kNoChart);
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const breakdownOpts bo = breakdownOptsFrom(opts);
  Json categories = Json::array();
  // The map sorts its keys, so this list keeps the order in which segments first appear; it sets
  // the order of stack and legend.
  std::vector<std::string> keys;
  std::map<std::string, Json> data;
  for (const CarAnalysis& a : cars) {
    categories.push_back(a.Car.DisplayName());
    for (const cmpSeg& s : costBreakdown(bo, a).Segs) {
      if (!data.contains(s.Key)) {
        keys.push_back(s.Key);
        data[s.Key] = Json::array();
      }
      // Values match vehicles by position alone, so every breakdown must hold the same keys. A
      // negative segment is drawn as 0 because it has no length to add to the stack.
      data[s.Key].push_back(round3(std::max(s.Val, 0.0)));
    }
  }
  Json series = Json::array(), legend = Json::array();
  for (const std::string& k : keys) {
    const std::string name = loc.T("comparison.seg." + k);
    legend.push_back(name);
    series.push_back({{"name", name}, {"type", "bar"}, {"stack", "cost"}, {"data", data[k]},
                      {"itemStyle", {{"color", segmentColor(k)}}}});
  }
  return chartOptionText({
      {"tooltip", {{"trigger", "axis"}, {"axisPointer", {{"type", "shadow"}}}}},
      {"legend", {{"data", legend}}},
      {"title", {{"text", loc.T("chart.comparison_title")},
                 {"textStyle", {{"fontSize", 11}, {"color", "var(--text-3)"}}},
                 {"top", "bottom"},
                 {"left", "center"}}},
      {"grid", {{"left", "15%"}, {"right", "4%"}, {"bottom", "10%"}, {"top", "12%"}, {"containLabel", true}}},
      {"xAxis", {{"type", "value"}, {"name", loc.T("chart.chf_per_km")}}},
      {"yAxis", {{"type", "category"}, {"data", categories}, {"inverse", true}}},
      {"series", series},
  });
}

std::string buildOwnershipGanttConfig(const http::Context& ctx, const std::vector<CarAnalysis>& cars,
                                      model::Time now) {
  if (cars.empty()) return std::string(kNoChart);
  std::vector<span> spans;
  int min_year = 9999, max_year = 0;
  for (const CarAnalysis& a : cars) {
    const model::Entry* buy = a.BuyEntry();
    // Without a purchase the span has no start, and the vehicle is left out.
    if (!buy) continue;
    const model::Entry* sell = a.SellEntry();
    span s{a.Car.DisplayName(), buy->Date, sell ? model::Time(sell->Date) : now, sell == nullptr};
    min_year = std::min(min_year, s.startDate.UTCDate().Year());
    max_year = std::max(max_year, s.endDate.UTCDate().Year());
    spans.push_back(std::move(s));
  }
  if (spans.empty()) return std::string(kNoChart);
  // Latest purchase first; equal dates keep the order of the list.
  std::stable_sort(spans.begin(), spans.end(), [](const span& a, const span& b) { return a.startDate > b.startDate; });

  const i18n::Localizer loc = i18n::FromCtx(ctx);
  Json names = Json::array(), offsets = Json::array(), bars = Json::array();
  for (const span& s : spans) {
    const model::Date from = s.startDate.UTCDate(), to = s.endDate.UTCDate();
    const double start = YearFraction(from);
    const std::string end_text = s.ongoing ? loc.T("chart.today") : fmt::format("{:02}.{}", to.Month(), to.Year());
    names.push_back(s.name);
    // The transparent bar is stacked first and pushes the visible one to its start.
    offsets.push_back({{"value", start}, {"itemStyle", {{"opacity", 0}}}});
    // The last month counts in full, hence the added twelfth: March to May 2024 is 2/12 from start
    // to end, plus 1/12, a length of 0.25 years.
    bars.push_back({{"value", YearFraction(to) + 1.0 / 12 - start},
                    {"label", {{"show", true},
                               {"position", "inside"},
                               {"formatter", fmt::format("{}  {:02}.{} – {}", s.name, from.Month(), from.Year(), end_text)},
                               {"color", "var(--accent-ink)"},
                               {"fontSize", 12},
                               {"overflow", "truncate"}}}});
  }
  // The axis runs one year past the last, since a span ending in December reaches exactly the
  // start of the next: 2024 + 11/12 + 1/12 = 2025.
  return chartOptionText({
      {"tooltip", {{"show", false}}},
      {"grid", {{"left", "1%"}, {"right", "2%"}, {"top", "5%"}, {"bottom", "18%"}, {"containLabel", false}}},
      {"xAxis", {{"type", "value"}, {"min", min_year}, {"max", max_year + 1}, {"interval", 1},
                 {"axisLabel", {{"formatter", "{value}"}, {"interval", 0}}}}},
      {"yAxis", {{"type", "category"}, {"data", names}, {"inverse", true}, {"axisLine", {{"show", false}}},
                 {"axisTick", {{"show", false}}}, {"axisLabel", {{"show", false}}}}},
      {"dataZoom", Json::array({Json{{"type", "inside"}, {"xAxisIndex", 0}, {"filterMode", "none"}},
                                Json{{"type", "slider"}, {"xAxisIndex", 0}, {"height", 16}, {"bottom", 4},
                                     {"filterMode", "none"}, {"handleStyle", {{"color", "var(--accent)"}}}}})},
      {"series", Json::array({Json{{"type", "bar"}, {"stack", "gantt"}, {"data", offsets},
                                   {"tooltip", {{"show", false}}}, {"emphasis", {{"disabled", true}}}},
                              Json{{"name", loc.T("chart.owned")}, {"type", "bar"}, {"stack", "gantt"}, {"data", bars},
                                   {"barMaxWidth", 36},
                                   {"itemStyle", {{"color", "var(--accent)"}, {"borderRadius", Json::array({3, 3, 3, 3})}}},
                                   {"emphasis", {{"itemStyle", {{"color", "var(--clr-upgrade)"}}}}}}})},
  });
}

std::string buildMonthlyKmConfig(const http::Context& ctx, const std::vector<CarAnalysis>& cars) {
  if (cars.empty()) return std::string(kNoChart);
  struct carData {
    std::string name;
    std::map<std::string, double> byMonth;
  };
  std::vector<carData> series_data;
  std::set<std::string> months;
  for (const CarAnalysis& a : cars) {
    std::vector<kmReading> pts;
    for (const model::Entry& e : a.Entries) {
      // An entry with 0 kilometres is taken as having no reading; kept, it would look like a fall
      // of the odometer.
      if (e.Km > 0) pts.push_back({e.Date, static_cast<double>(e.Km)});
    }
    std::stable_sort(pts.begin(), pts.end(), [](const kmReading& x, const kmReading& y) { return x.t < y.t; });
    std::vector<kmReading> kept;
    for (const kmReading& p : pts) {
      // Of equal readings in a row the first stays. With 1000 km on 1 January and 1 March and 1200
      // on 1 April, the 200 km are spread over all three months.
      if (kept.empty() || p.km != kept.back().km) kept.push_back(p);
    }
    if (kept.size() < 2) continue;

    carData cd{a.Car.DisplayName(), {}};
    const model::Time first = kept.front().t, last = kept.back().t;
    const model::Date last_month = FirstOfMonth(last.UTCDate());
    // In December the next month is 13, so the step relies on FromCivil turning that into January
    // of the following year.
    for (model::Date m = FirstOfMonth(first.UTCDate()); m <= last_month;
         m = model::Date::FromCivil(m.Year(), m.Month() + 1, 1)) {
      const model::Date next = model::Date::FromCivil(m.Year(), m.Month() + 1, 1);
      const std::string key = fmt::format("{:04}-{:02}", m.Year(), m.Month());
      // Entered before the checks below, so a month without a value keeps its place on the axis;
      // the zero-padded key sorts by date as text.
      months.insert(key);
      const model::Time c = std::max(model::Time(m), first);
      const model::Time b = std::min(model::Time(next), last);
      // A last reading on the first of a month leaves an empty stretch; skipping it avoids
      // dividing by zero days.
      if (b <= c) continue;
      const double kc = odometer(kept, c), kb = odometer(kept, b);
      if (kc < 0 || kb < 0) continue;
      // Scales the covered days up to the whole month: 300 km from 16 April to 1 May are 15 days,
      // so 300 / 15 * 30 = 600.
      const double value = (kb - kc) / model::DaysBetween(c, b) * model::DaysBetween(m, next);
      // A falling odometer gives a negative value, which is left out and later drawn as 0.
      if (value > 0) cd.byMonth[key] = std::round(value);
    }
    series_data.push_back(std::move(cd));
  }
  if (series_data.empty()) return std::string(kNoChart);

  Json axis = Json::array(), series = Json::array();
  for (const std::string& m : months) axis.push_back(m);
  for (const carData& cd : series_data) {
    Json data = Json::array();
    for (const std::string& m : months) {
      auto it = cd.byMonth.find(m);
      // Every vehicle gets a point for each month on the axis, with 0 for gaps, so the stacked
      // areas line up.
      data.push_back(Json::array({m, it == cd.byMonth.end() ? 0.0 : it->second}));
    }
    series.push_back({{"name", cd.name}, {"type", "line"}, {"stack", "total"}, {"data", data}, {"smooth", true},
                      {"symbol", "none"}, {"areaStyle", {{"opacity", 0.4}}}, {"lineStyle", {{"width", 2}}},
                      {"connectNulls", false}});
  }
  // The label interval of 11 leaves eleven months unlabelled between two labels, so the labels
  // stand a year apart.
  return chartOptionText({
      {"tooltip", {{"trigger", "axis"}}},
      {"legend", {{"bottom", 0}, {"type", "scroll"}}},
      {"grid", {{"left", "3%"}, {"right", "4%"}, {"bottom", "20%"}, {"top", "8%"}, {"containLabel", true}}},
      {"xAxis", {{"type", "category"}, {"data", axis}, {"boundaryGap", false},
                 {"axisLabel", {{"interval", 11}, {"showMaxLabel", true}}}}},
      {"yAxis", {{"type", "value"}, {"name", i18n::T(ctx, "chart.km_per_month")}}},
      {"series", series},
  });
}

}  // namespace kamvoral::tco::pages
