// What one kilometre of a vehicle costs, split into six segments, and the helpers every vehicle
// page shares: the formatters of the request's language, labels of metrics, scopes, groups and
// body styles, the vehicle's icon, the primary-vehicle action, photo versions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/analysis.h"
#include "features/tco/pages/view_opts.h"
#include "internal/http/context.h"
#include "internal/model/date.h"
#include "internal/model/records.h"
#include "internal/model/value.h"

namespace kamvoral::tco::pages {

// One segment of the cost per kilometre.
struct cmpSeg {
  std::string Key;  // depreciation, upkeep, invest, fixed, energy or capital
  double Val = 0;   // per km; depreciation and upkeep are never negative
  double Pct = 0;   // share of the positive segments shown, percent; 0 unless positive
};

struct Breakdown {
  std::vector<cmpSeg> Segs;  // enabled segments only, in segment order
  double Total = 0;          // sum of the kept values, negative ones included
  double Monthly = 0;        // total per km at the average yearly distance, per month
};

// The split of a vehicle's cost per km into the enabled segments.
Breakdown costBreakdown(const breakdownOpts& opts, const CarAnalysis& a);
// The total of costBreakdown under the options' segments: what the comparison ranks by.
double ComparisonTotalPerKm(const ViewOpts& o, const CarAnalysis& a);

// "width:12.50%".
std::string cssWidth(double pct);
// "Wertverlust 0.123 · Unterhalt 0.045 · …".
std::string costBarTitle(const http::Context& ctx, const std::vector<cmpSeg>& segs);
std::string comparisonMetricLabel(const http::Context& ctx, std::string_view sort_key);
// The label of a segment key ("comparison.seg." + key).
std::string segmentLabel(const http::Context& ctx, std::string_view key);
// "Vollkosten · inflationsbereinigt, Preise 2026", or the enabled segments joined by " + ".
std::string comparisonScope(const http::Context& ctx, const ViewOpts& o);
// The yearly total of the charges active now.
double chargesCurrentAnnual(const std::vector<model::RecurringCharge>& charges);

std::string formatCHF(const http::Context& ctx, int decimals, double amount);
std::string formatInt(const http::Context& ctx, std::int64_t n);
std::string formatFloat(const http::Context& ctx, int decimals, double x);
std::string formatThousands(const http::Context& ctx, std::int64_t n);

// "Sammlerwert", "geschätzt" or "manuell".
std::string sellEstimateMethodLabel(const model::SellPriceEstimate& e);
// The battery sentence of an estimate adjusted for state of health; empty otherwise.
std::string sohResidualInsight(const model::SellPriceEstimate& e);

std::string vehicleGroupLabel(const http::Context& ctx, std::string_view group);
// The sprite symbol of the vehicle's body style, else of its group.
std::string categoryIcon(const model::Car& car);
std::string formatCategory(const http::Context& ctx, std::string_view body);
// The star button's action: @delete for the primary vehicle, @post for any other.
std::string primaryToggleAction(const model::Car& car);
std::string_view primaryToggleTitleKey(const model::Car& car);
// Seconds since 1970 of the photo's last change, "0" without one.
std::string photoVersion(const std::optional<model::Time>& t);
// "view-transition-name: comparison-card-" + id.
std::string cardTransition(const model::Car& car);

}  // namespace kamvoral::tco::pages
