/*
 * Derives two figures from a vehicle's records: an estimated sell price and a list of cost
 * buckets. EstimateSellPrice tries its sources in a fixed order and returns at the first that
 * applies: the entered price, the collector rule, then depreciation by age. The last path combines
 * vehicleAgeYears and residualFraction, then adjusts for mileage and battery health before it
 * applies the cap. CostBreakdown gathers its three inputs in one map before it filters and sorts.
 */
#include "internal/model/value.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kamvoral::model {

SellPriceEstimate EstimateSellPrice(const Car& car, double purchase_price,
                                    const std::vector<BatteryReading>& readings, Time at,
                                    const DepreciationParams& params) {
  SellPriceEstimate est;

  if (car.EstimatedSellPrice && *car.EstimatedSellPrice > 0) {
    est.Value = *car.EstimatedSellPrice;
    est.Source = sell_source::kManual;
    est.IsManual = true;
    est.HasValue = true;
    return est;
  }

  const double new_price = car.NewPrice.value_or(0);

  if (car.IsCollectorVehicle) {
    double v = std::max(purchase_price, new_price);
    if (v > 0) {
      est.Value = v;
      est.Source = sell_source::kCollector;
      est.HasValue = true;
    }
    return est;
  }

  // HasValue stays false and Source empty here, which is how a caller tells a missing estimate
  // from one worth 0.
  if (car.DepreciationMethod != depreciation_method::kDegressive || new_price <= 0 || car.ModelYear <= 0) {
    return est;
  }

  const bool electric = car.HasTractionBattery();
  double y1 = params.Year1Drop;
  double a = params.AnnualRate;
  // The limit of 0.9 keeps 1 - a positive, as std::pow with a fractional exponent needs. With
  // factor 5, 0.2 becomes 0.9 instead of 1.
  if (electric && params.EVFactor > 1) {
    y1 = std::min(kMaxDepreciationRate, y1 * params.EVFactor);
    a = std::min(kMaxDepreciationRate, a * params.EVFactor);
  }

  const double age = vehicleAgeYears(car.ModelYear, at);
  double value = new_price * residualFraction(y1, a, age);
  est.Source = sell_source::kDegressive;
  est.HasValue = true;

  const double expected_km = kExpectedKmPerYear * age;
  // At age 0 the expected mileage is 0 and the division below has no meaning. At age 2, 36000 km
  // against 30000 gives a gap of 20 and an adjustment of -0.1.
  if (car.CurrentKm && expected_km > 0) {
    double gap = (static_cast<double>(*car.CurrentKm) - expected_km) / expected_km * 100;
    double adj = kMileageAdjFactor * gap / 100;
    adj = std::min(adj, kMileageAdjLimit);
    adj = std::max(adj, -kMileageAdjLimit);
    value *= 1 + adj;
    est.MileageApplied = true;
    est.MileageGapPct = gap;
    est.MileageAdjPct = adj;
  }

  if (electric) {
    if (auto reading = latestReading(readings)) {
      double expected = 100 - kSohLossPerYear * age * 100;
      double gap = reading->SohPct - expected;
      double adj = kSohAdjFactor * gap / 100;
      value *= 1 + adj;
      est.SohApplied = true;
      est.SohGapPct = gap;
      est.SohAdjPct = adj;
    }
  }

  // The cap follows both adjustments so that neither can lift the value above the purchase price.
  if (purchase_price > 0 && value > purchase_price) {
    value = purchase_price;
    est.CappedAtBuyPrice = true;
  }
  est.Value = std::max(0.0, value);
  return est;
}

double ShareOf(double part, double whole) {
  // This must come first: NaN > 0 is false, so a NaN total would otherwise give 0.
  if (!std::isfinite(whole)) return std::numeric_limits<double>::quiet_NaN();
  return whole > 0 ? part / whole : 0;
}

double residualFraction(double y1, double a, double age) {
  if (age <= 0) return 1;
  if (age <= 1) return 1 - age * y1;
  return (1 - y1) * std::pow(1 - a, age - 1);
}

double vehicleAgeYears(int model_year, Time at) {
  double years = YearsBetween(Time(Date::FromCivil(model_year, 1, 1)), at);
  return std::max(0.0, years);
}

std::optional<BatteryReading> latestReading(const std::vector<BatteryReading>& readings) {
  const BatteryReading* best = nullptr;
  for (const auto& r : readings) {
    if (best == nullptr || r.Date > best->Date) best = &r;
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::vector<CostBucket> CostBreakdown(const std::vector<Entry>& entries, const CategoryTotals& energy_by_category,
                                      const CategoryTotals& fixed_by_category) {
  CategoryTotals totals;
  for (const auto& e : entries) {
    // Fuel and electricity arrive through energy_by_category and would count twice here.
    if (e.Role() != role::kOperating) continue;
    // One position with a kind is enough to switch to the positions; the entry's own amount is
    // then ignored.
    bool kinds = std::any_of(e.Positions.begin(), e.Positions.end(), [](const EntryPosition& p) { return !p.Kind.empty(); });
    if (kinds) {
      for (const auto& p : e.Positions) {
        if (p.Amount > 0) totals[p.Kind.empty() ? e.Category : p.Kind] += p.Amount;
      }
    } else if (!e.Category.empty()) {
      totals[e.Category] += e.Amount;
    }
  }
  for (const auto& [cat, amount] : energy_by_category) totals[cat] += amount;
  for (const auto& [cat, amount] : fixed_by_category) totals[cat] += amount;

  std::vector<CostBucket> out;
  for (const auto& [cat, amount] : totals) {
    // Testing the sums, not the single amounts, lets a refund reduce its category first.
    if (amount > 0) out.push_back({cat, amount});
  }
  std::stable_sort(out.begin(), out.end(), [](const CostBucket& a, const CostBucket& b) { return a.Amount > b.Amount; });
  return out;
}

}  // namespace kamvoral::model
