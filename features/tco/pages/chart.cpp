/*
 * Turns a vehicle's entries into two charts, the costs per year and the cost per kilometre over
 * time. For each, one function computes plain figures, a second turns them into a JSON option and
 * a third writes that option into a tco-chart element. The figures stay unrounded until they enter
 * the JSON, so sums and differences gather no rounding error on the way. Where there is nothing to
 * draw, kNoChart takes the place of the option.
 */
#include "features/tco/pages/chart.h"

#include <algorithm>

#include <cmath>
#include <map>

#include "internal/base/saturate.h"
#include "internal/i18n/format.h"
#include "internal/i18n/localizer.h"
#include "internal/json/writer.h"

namespace kamvoral::tco::pages {

using Json = nlohmann::json;

// An exception while writing ends here and yields kNoChart, so one unwritable option does not
// abort the page around it.
std::string chartOptionText(const Json& option) {
  try {
    json::Writer w;
    w.Value(option);
    return w.Str();
  } catch (const std::exception&) {
    return std::string(kNoChart);
  }
}

namespace {

// x rounded to the nearest 1/units_per_one (a hundredth, a thousandth), halves away from zero. A
// value near the top of the double range overflows when counted in such units; it holds no
// fraction to round then and stays as it is.
double RoundTo(double x, double units_per_one) {
  const double units = x * units_per_one;
  return std::isfinite(units) ? std::round(units) / units_per_one : x;
}

}  // namespace

// Halves move away from zero: 0.125 becomes 12.5 hundredths and then 0.13, and -0.125 becomes
// -0.13.
double round2(double x) { return RoundTo(x, 100); }
double round3(double x) { return RoundTo(x, 1000); }

void chartComponent(html::Writer& w, const http::Context& ctx, std::string_view option,
                    std::string_view css_class) {
  w << "<tco-chart";
  if (!css_class.empty()) w << " class=\"" << html::Attr(css_class) << "\"";
  // The separator is a single character, so a terminating zero is added to pass it on as a string.
  const char separator[] = {i18n::FormatterFromCtx(ctx).GroupSeparator(), '\0'};
  w << " data-group-separator=\"" << html::Attr(separator) << "\"";
  // The option is JSON inside an attribute and needs its own escaping. With data-ignore-morph a
  // live page update leaves the element alone, and with it whatever has been drawn inside.
  w << " data-config=\"" << html::JSONAttr(option) << "\" data-ignore-morph></tco-chart>";
}

// Years come out ascending because the map is ordered by year. A year without operating entries is
// absent, except the current one of an unsold vehicle: entries in 2021 and 2023 seen in 2025 give
// 2021, 2023 and 2025.
std::vector<yearlyBreakdown> getYearlyBreakdown(const CarAnalysis& a, model::Time now) {
  std::map<int, yearlyBreakdown> years;
  for (const model::Entry& e : a.Entries) {
    // Purchase, sale and other entries outside the operating role are skipped before their
    // category is looked at, so they do not create a year either.
    if (e.Role() != model::role::kOperating) continue;
    yearlyBreakdown& y = years[e.Date.Year()];
    y.Year = e.Date.Year();
    if (e.Category == "werkstatt") {
      (e.IsRepairFlavored() ? y.Repair : y.Werkstatt) += e.Amount;
    } else if (e.Category == "upgrade") {
      y.Upgrade += e.Amount;
    } else {
      y.Other += e.Amount;
    }
  }
  if (!a.IsSold) {
    const int cur = model::LocalDay(now).Year();
    // Indexing creates the year if needed and leaves sums already collected for it untouched.
    years[cur].Year = cur;
  }
  std::vector<yearlyBreakdown> out;
  for (auto& [_, y] : years) out.push_back(y);
  return out;
}

std::string buildCostBreakdownConfig(const http::Context& ctx, const CarAnalysis& a, model::Time now) {
  const std::vector<yearlyBreakdown> years = getYearlyBreakdown(a, now);
  // An unsold vehicle always has its current year, so this applies to a sold one without operating
  // entries.
  if (years.empty()) return std::string(kNoChart);
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // The member pointer lets one loop read a different sum for each series. The order of the table
  // is the order of the legend and of the stacked bars.
  struct Series {
    const char* id;
    double yearlyBreakdown::*field;
    const char* color;
  } const defs[] = {{"chart.werkstatt", &yearlyBreakdown::Werkstatt, "var(--clr-service)"},
                    {"chart.reparatur", &yearlyBreakdown::Repair, "var(--clr-repair)"},
                    {"chart.umbau_invest", &yearlyBreakdown::Upgrade, "var(--clr-upgrade)"},
                    {"chart.sonstiges", &yearlyBreakdown::Other, "var(--clr-asset)"}};
  Json labels = Json::array(), series = Json::array(), xs = Json::array();
  for (const yearlyBreakdown& y : years) xs.push_back(y.Year);
  for (const Series& d : defs) {
    Json data = Json::array();
    for (const yearlyBreakdown& y : years) data.push_back(round2(y.*d.field));
    // Legend and series must use the same translated name, since the chart links them by it.
    labels.push_back(loc.T(d.id));
    series.push_back({{"name", loc.T(d.id)}, {"type", "bar"}, {"stack", "total"}, {"data", data},
                      {"itemStyle", {{"color", d.color}}}});
  }
  return chartOptionText({
      {"tooltip", {{"trigger", "axis"}, {"axisPointer", {{"type", "shadow"}}}}},
      {"legend", {{"data", labels}}},
      {"grid", {{"left", "3%"}, {"right", "4%"}, {"bottom", "10%"}, {"top", "15%"}, {"containLabel", true}}},
      {"xAxis", {{"type", "category"}, {"data", xs}}},
      {"yAxis", {{"type", "value"}}},
      {"series", series},
  });
}

// The points follow the order of the entries, with the cost running up along the way. A start
// reading of 0 gives no timeline, as the distance driven could not be measured from it.
std::vector<costPerKmPoint> getCostPerKmTimeline(const CarAnalysis& a, model::Time now) {
  std::vector<costPerKmPoint> out;
  if (a.Entries.size() <= 1 || a.KmStart == 0) return out;

  double fixed_per_year = 0;
  if (a.YearsHeld > 0) {
    for (const auto& [cat, amount] : a.FixedByCategory) {
      // Parking is left out of the yearly fixed share; the remaining categories are summed and
      // spread over the years held.
      if (cat != "parking_fixed") fixed_per_year += amount;
    }
    fixed_per_year /= a.YearsHeld;
  }
  // Before the first purchase there is no date to measure the fixed share from: it counts 0.
  std::optional<model::Time> ref;
  // Hours divided by 8766 are years of 365.25 days: 4383 hours at 1200 a year give 600. The
  // purchase date is captured by reference, so the value set later in the loop takes effect here.
  auto fixed_at = [&](model::Time t) { return ref ? model::HoursBetween(*ref, t) / 8766 * fixed_per_year : 0.0; };
  // The distance must be above zero, which both callers check first. With a cost of 3000, a fixed
  // share of 600, 1500 km and 0.1 for fuel the point holds 2.0, 2.4 and 2.5 per kilometre.
  auto point = [&](std::string date, std::int64_t km, double cost, model::Time at) {
    const double dist = static_cast<double>(num::SatSub(km, a.KmStart));
    costPerKmPoint p{std::move(date), km, cost / dist, (cost + fixed_at(at)) / dist, 0};
    p.TotalPerKm = p.NetPerKm + a.FuelCostPerKm;
    out.push_back(std::move(p));
  };

  double cost = 0;
  for (const model::Entry& e : a.Entries) {
    // A purchase raises the cost and starts the fixed share, but makes no point of its own.
    if (e.Category == "buy") {
      cost += e.Amount;
      ref = model::Time(e.Date);
      continue;
    }
    if (e.Category == "sell") {
      // The proceeds lower the running cost, and the sale can still add a point below.
      cost -= e.Amount;
    } else if (e.Role() == model::role::kOperating) {
      cost += e.Amount;
    }
    // An entry without distance counts towards later points only. One that is neither sale nor
    // operating adds no cost but still marks a point at its reading.
    if (num::SatSub(e.Km, a.KmStart) > 0) point(model::FormatDate(e.Date), e.Km, cost, e.Date);
  }
  // An unsold vehicle gets a closing point for today: the same running cost, spread over the
  // current reading, with the fixed share counted up to now.
  if (!a.IsSold && a.Car.CurrentKm && *a.Car.CurrentKm > a.KmStart) {
    point(model::FormatDate(model::LocalDay(now)), *a.Car.CurrentKm, cost, now);
  }
  return out;
}

std::string buildCostPerKmConfig(const http::Context& ctx, const CarAnalysis& a, model::Time now) {
  const std::vector<costPerKmPoint> pts = getCostPerKmTimeline(a, now);
  if (pts.empty()) return std::string(kNoChart);
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  Json dates = Json::array(), vehicle = Json::array(), fixed = Json::array(), energy = Json::array();
  for (const costPerKmPoint& p : pts) {
    dates.push_back(p.Date);
    // The points hold running totals, but stacked areas need the separate layers, so the
    // differences are taken: 2.0, 2.4 and 2.5 become 2.0, 0.4 and 0.1.
    vehicle.push_back(round2(p.VehiclePerKm));
    fixed.push_back(round2(p.NetPerKm - p.VehiclePerKm));
    energy.push_back(round2(p.TotalPerKm - p.NetPerKm));
  }
  auto area = [](std::string name, Json data, const char* color) {
    return Json{{"name", std::move(name)}, {"type", "line"}, {"stack", "cost"}, {"data", std::move(data)},
                {"smooth", true}, {"symbol", "none"}, {"areaStyle", {{"opacity", 0.55}}},
                {"lineStyle", {{"width", 1}}}, {"itemStyle", {{"color", color}}}};
  };
  const std::string n1 = loc.T("comparison.seg.vehicle"), n2 = loc.T("comparison.seg.fixed"),
                    n3 = loc.T("comparison.seg.energy");
  return chartOptionText({
      {"tooltip", {{"trigger", "axis"}}},
      {"legend", {{"data", Json::array({n1, n2, n3})}}},
      {"grid", {{"left", "0%"}, {"right", "0%"}, {"bottom", "12%"}, {"top", "12%"}, {"containLabel", true}}},
      {"xAxis", {{"type", "category"}, {"data", dates}, {"boundaryGap", false}}},
      {"yAxis", {{"type", "value"}, {"name", loc.T("chart.chf_per_km")}}},
      {"series",
       {area(n1, vehicle, "var(--clr-buy)"), area(n2, fixed, "var(--clr-fixed)"), area(n3, energy, "var(--clr-fuel)")}},
  });
}

Status CostBreakdownChart(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  // Without an operating entry the chart would be one year of zeros on an empty grid: the
  // overview shows no yearly chart then.
  const bool operating = std::any_of(a.Entries.begin(), a.Entries.end(),
                                     [](const model::Entry& e) { return e.Role() == model::role::kOperating; });
  if (!operating || getYearlyBreakdown(a).empty()) return Ok();
  chartComponent(w, ctx, buildCostBreakdownConfig(ctx, a));
  return Ok();
}

Status CostPerKmChart(html::Writer& w, const http::Context& ctx, const CarAnalysis& a) {
  // Without entries not even the element is written; with entries but fewer than two points it is
  // written with kNoChart.
  if (a.Entries.empty()) return Ok();
  // A single point draws no line, only an empty grid with one date: the element stays empty.
  chartComponent(w, ctx, getCostPerKmTimeline(a).size() < 2 ? std::string(kNoChart) : buildCostPerKmConfig(ctx, a));
  return Ok();
}

}  // namespace kamvoral::tco::pages
