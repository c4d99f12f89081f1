// What a vehicle is worth and where its money went: the sell-price estimate and the breakdown of
// costs by category. Pure functions; the caller passes every reference time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/model/date.h"
#include "internal/model/records.h"

namespace kamvoral::model {

// Constants of the sell-price estimate.
inline constexpr double kExpectedKmPerYear = 15000;
inline constexpr double kMileageAdjFactor = -0.5;  // × the mileage gap (as a fraction)
inline constexpr double kMileageAdjLimit = 0.5;    // the adjustment stays within ±0.5
inline constexpr double kSohLossPerYear = 0.02;    // expected loss of battery health a year
inline constexpr double kSohAdjFactor = 0.35;      // × the health gap (as a fraction)
inline constexpr double kMaxDepreciationRate = 0.9;

// Sources of an estimate.
namespace sell_source {
inline constexpr std::string_view kManual = "manual";
inline constexpr std::string_view kCollector = "collector";
inline constexpr std::string_view kDegressive = "degressive";
}  // namespace sell_source

struct SellPriceEstimate {
  double Value = 0;
  std::string Source;  // manual, collector, degressive, or empty without an estimate
  bool IsManual = false;
  bool HasValue = false;
  bool SohApplied = false;
  double SohGapPct = 0;  // measured minus expected health, percentage points
  double SohAdjPct = 0;  // the health adjustment as a fraction (0.035 = +3.5 %)
  bool MileageApplied = false;
  double MileageGapPct = 0;  // odometer above (+) or below (−) the expected mileage, percent
  double MileageAdjPct = 0;  // the mileage adjustment as a fraction
  bool CappedAtBuyPrice = false;
};

// What the vehicle would sell for at `at`: the user's own estimate when above 0; for a
// collector vehicle the larger of purchase and new price; with the degressive method, the new
// price depreciated by age (electric drives faster by the EV factor), adjusted for mileage and
// battery health, capped at the purchase price and never below 0. `purchase_price` is the sum of
// the vehicle's buy entries (0 without any).
SellPriceEstimate EstimateSellPrice(const Car& car, double purchase_price,
                                    const std::vector<BatteryReading>& readings, Time at,
                                    const DepreciationParams& params);

// The fraction of the new price left at `age_years`: 1 at age 0 or less, the first-year drop
// accrued linearly up to 1 year, then (1 − y1) × (1 − a)^(age − 1).
double residualFraction(double year1_drop, double annual_rate, double age_years);

// Years of 8766 hours from 1 January of the model year (00:00 UTC) to `at`; never below 0.
double vehicleAgeYears(int model_year, Time at);

// The reading with the latest date; on equal dates the first in the list. Absent for none.
std::optional<BatteryReading> latestReading(const std::vector<BatteryReading>& readings);

// part as a fraction of whole. A total that is not a finite number (amounts are unbounded, so a
// sum may overflow or meet +∞ and −∞) has no shares: NaN, which every format shows as "–", also
// where part itself is finite. A whole of 0 or below gives 0.
double ShareOf(double part, double whole);

// The costs of a vehicle by category, largest first, only categories above 0: the operating
// entries (split by position kind where positions carry kinds), the energy totals and the
// accrued fixed charges. Equal amounts come in category order.
std::vector<CostBucket> CostBreakdown(const std::vector<Entry>& entries, const CategoryTotals& energy_by_category,
                                      const CategoryTotals& fixed_by_category);

}  // namespace kamvoral::model
