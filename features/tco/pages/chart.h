// Interactive charts: the server writes a <tco-chart> element whose data-config attribute holds
// the whole chart option as JSON (the chart library's option vocabulary, keys sorted at every
// level, colours as var(--token)), and /static/tco-chart.js draws it in the browser. "{}" means
// nothing to draw. Also the two per-vehicle charts: operating costs per year and the cumulative
// cost per kilometre.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/tco/analysis.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/date.h"

namespace kamvoral::tco::pages {

// The option text "{}": nothing to draw.
inline constexpr std::string_view kNoChart = "{}";

// The option as JSON text with our writer's escapes and shortest numbers; "{}" when it cannot
// be encoded.
std::string chartOptionText(const nlohmann::json& option);
// Money and per-kilometre values as the charts carry them: two decimals, halves away from zero.
double round2(double x);
// Costs per kilometre as the comparison chart carries them: three decimals.
double round3(double x);

// <tco-chart data-group-separator="'" data-config="…" data-ignore-morph></tco-chart>, also for
// "{}". A non-empty css_class is written as the element's class. The separator is the one the
// request's number formatter puts between digit groups; the element writes the numbers that the
// chart library makes up (axis steps, tooltip values) with it, as the page writes its own.
void chartComponent(html::Writer& w, const http::Context& ctx, std::string_view option,
                    std::string_view css_class = {});

// One calendar year of a vehicle's operating costs.
struct yearlyBreakdown {
  int Year = 0;
  double Werkstatt = 0;  // workshop visits that were not repairs
  double Repair = 0;     // workshop visits tagged wear or damage
  double Upgrade = 0;
  double Other = 0;
};

// One point of the cost-per-kilometre timeline.
struct costPerKmPoint {
  std::string Date;  // YYYY-MM-DD
  std::int64_t Km = 0;
  double VehiclePerKm = 0;
  double NetPerKm = 0;    // with the fixed-cost share
  double TotalPerKm = 0;  // with the energy cost per kilometre
};

// Operating costs per year, ascending; an unsold vehicle always has the running year.
std::vector<yearlyBreakdown> getYearlyBreakdown(const CarAnalysis& a, model::Time now = model::Now());
std::string buildCostBreakdownConfig(const http::Context& ctx, const CarAnalysis& a,
                                     model::Time now = model::Now());
// One point per entry past the start odometer, plus today's for an unsold vehicle whose current
// odometer lies beyond the start.
std::vector<costPerKmPoint> getCostPerKmTimeline(const CarAnalysis& a, model::Time now = model::Now());
std::string buildCostPerKmConfig(const http::Context& ctx, const CarAnalysis& a, model::Time now = model::Now());

// The stacked bars per year, or nothing without a year.
Status CostBreakdownChart(html::Writer& w, const http::Context& ctx, const CarAnalysis& a);
// The stacked cost-per-km areas ("{}" when there is no timeline), or nothing without entries.
Status CostPerKmChart(html::Writer& w, const http::Context& ctx, const CarAnalysis& a);

}  // namespace kamvoral::tco::pages
