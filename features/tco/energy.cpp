/*
 * Works out what a vehicle's energy cost over a period: the recorded fills plus an estimate for
 * the distance they do not cover. computeEnergy sums the fills by category, adds a category
 * without fills where rated values allow it, then finds a consumption and a price for each,
 * measured if possible and rated otherwise. buildEnergyGaps walks the same entries again with
 * these two figures to list the single stretches. Both measure a fill against the previous one of
 * its category, so the entries must come in order of time and odometer.
 */
#include "features/tco/energy.h"

#include <algorithm>
#include <string>

#include "internal/base/saturate.h"
#include "internal/model/vocab.h"

namespace kamvoral::tco {

namespace cat = model::category;

namespace {

// The running sums of one energy category while the fills are walked.
struct energyAcc {
  std::string category;
  double actual = 0;
  // The calib sums take in just the fills with both a covered distance and a quantity, so that
  // consumption and price rest on the same fills. coveredKm also counts those without a quantity.
  double calibQty = 0;
  double calibCost = 0;
  std::int64_t coveredKm = 0;
  std::int64_t calibKm = 0;
  std::int64_t lastKm = 0;
  bool hasFill = false;
  std::string unit;
};

bool IsEnergyCategory(std::string_view c) { return c == cat::kFuel || c == cat::kElectricity; }

// The distance a fill covers: its own distance when given, else the odometer advance since the
// previous fill of its category, else nothing.
std::int64_t CoveredDistance(const model::Entry& e, bool has_prev, std::int64_t prev_km) {
  // A given distance below 1 is treated as not given.
  if (e.Distance && *e.Distance >= 1) return *e.Distance;
  // From 10000 to 10500 the fill covers 500 km. An equal or lower reading covers nothing, and
  // neither does a first fill without its own distance.
  if (has_prev && prev_km < e.Km) return num::SatSub(e.Km, prev_km);
  return 0;
}

// Whether the drivetrain may get a stream of the category from rated values alone.
bool RatedAllowed(std::string_view drivetrain, std::string_view category) {
  namespace dt = model::drivetrain;
  if (drivetrain == dt::kBenzin || drivetrain == dt::kDiesel || drivetrain == dt::kHybrid ||
      drivetrain == dt::kGas) {
    return category == cat::kFuel;
  }
  if (drivetrain == dt::kElektro) return category == cat::kElectricity;
  // No rated estimate in either category; recorded fills still form a stream, as this check is not
  // applied to them.
  if (drivetrain == dt::kWasserstoff) return false;
  return true;  // plug-in hybrid, not given, or unknown
}

std::string_view DefaultUnit(std::string_view category) {
  return category == cat::kElectricity ? model::unit::kKWh : model::unit::kLitre;
}

}  // namespace

double effectiveElectricShare(double km_per_day, const model::Car& car) {
  double share = car.ElectricShare;
  // Range and daily distance, when both are known, replace the configured share: 40 km of range at
  // 50 km a day gives 0.8, at 30 km a day 1. The second condition also keeps the division from a
  // zero divisor.
  if (car.ElectricRangeKm > 0 && km_per_day > 0) {
    share = std::min(car.ElectricRangeKm, km_per_day) / km_per_day;
  }
  return std::clamp(share, 0.0, 1.0);
}

// The two parts of a plug-in hybrid add up to 1: an electric share of 0.8 leaves 0.2 for fuel.
// Other drivetrains get 1, which leaves their rated consumption unscaled.
double phevSplit(std::string_view category, double km_per_day, const model::Car& car) {
  if (car.Drivetrain != model::drivetrain::kPhev) return 1;
  double s = effectiveElectricShare(km_per_day, car);
  if (category == cat::kFuel) return 1 - s;
  if (category == cat::kElectricity) return s;
  return 1;
}

std::vector<model::EnergyGap> buildEnergyGaps(const std::vector<model::Entry>& entries,
                                              std::string_view category, std::int64_t km_start,
                                              std::int64_t km_end, std::string_view unit,
                                              double consumption, double price, model::Time start,
                                              model::Time end) {
  std::vector<model::EnergyGap> gaps;
  if (consumption <= 0 || price <= 0) return gaps;
  auto gap = [&](model::Time from, model::Time to, std::int64_t from_km, std::int64_t to_km) {
    std::int64_t km = num::SatSub(to_km, from_km);
    // 300 km at 7 per 100 km and a price of 1.95 come to 3 * 7 * 1.95 = 40.95.
    gaps.push_back(model::EnergyGap{from, to, from_km, to_km, km, std::string(unit), consumption,
                                    static_cast<double>(km) / 100 * consumption * price});
  };
  std::int64_t prev_km = km_start;
  model::Time prev_date = start;
  bool has_prev = false;
  for (const auto& e : entries) {
    if (e.Category != category) continue;
    // The covered stretch ends at the fill, so the gap lies before it: after 10000, a fill at
    // 10600 with a distance of 500 starts at 10100 and leaves 100 km open. A first fill without a
    // distance leaves everything since km_start open.
    std::int64_t fill_start = num::SatSub(e.Km, CoveredDistance(e, has_prev, prev_km));
    if (num::SatSub(fill_start, prev_km) > kMaxListedGapKm) gap(prev_date, e.Date, prev_km, fill_start);
    prev_km = e.Km;
    prev_date = e.Date;
    has_prev = true;
  }
  // The stretch after the last fill. Without a single fill it is the whole period, from km_start
  // to km_end.
  if (num::SatSub(km_end, prev_km) > kMaxListedGapKm) gap(prev_date, end, prev_km, km_end);
  return gaps;
}

EnergyResult computeEnergy(const std::vector<model::Entry>& entries, std::int64_t km_start,
                           std::int64_t km_end, std::int64_t km_driven, model::Time start,
                           double km_per_day, double default_fuel_price, double default_elec_price,
                           model::Time end, const model::Car& car) {
  // Two categories at most; accumulators keep the order in which they were first met.
  std::vector<energyAcc> accs;
  // The pointer leads into accs, and a push_back may move the elements; hence it is looked up
  // afresh for each entry and taken from back() after an insertion.
  auto find = [&](std::string_view category) -> energyAcc* {
    for (auto& a : accs) {
      if (a.category == category) return &a;
    }
    return nullptr;
  };

  for (const auto& e : entries) {
    if (!IsEnergyCategory(e.Category)) continue;
    energyAcc* acc = find(e.Category);
    if (acc == nullptr) {
      accs.push_back(energyAcc{.category = e.Category});
      acc = &accs.back();
    }
    // The amount counts even when the fill covers no distance, since the money was spent either
    // way.
    acc->actual += e.Amount;
    if (!e.Unit.empty()) acc->unit = e.Unit;
    std::int64_t covered = CoveredDistance(e, acc->hasFill, acc->lastKm);
    if (covered > 0) {
      acc->coveredKm = num::SatAdd(acc->coveredKm, covered);
      if (e.Quantity && *e.Quantity > 0) {
        acc->calibQty += *e.Quantity;
        acc->calibKm = num::SatAdd(acc->calibKm, covered);
        acc->calibCost += e.Amount;
      }
    }
    // Must stay behind the CoveredDistance call, which needs the reading of the previous fill.
    acc->lastKm = e.Km;
    acc->hasFill = true;
  }

  // Categories without fills may still be estimated from the vehicle's rated consumption; a
  // rated fuel stream only when no electricity was recorded at all.
  const bool has_elec_fill = find(cat::kElectricity) != nullptr;
  for (std::string_view category : {cat::kFuel, cat::kElectricity}) {
    // A category with fills already has its accumulator; a second one would count it twice in the
    // total.
    if (find(category) != nullptr || !RatedAllowed(car.Drivetrain, category)) continue;
    if (category == cat::kFuel && has_elec_fill) continue;
    if (car.RatedEnergy(category).first > 0) accs.push_back(energyAcc{.category = std::string(category)});
  }

  EnergyResult res;
  // Names the category up front, so that the result has a fuel stream with its name even when the
  // loop below produces none.
  res.Fuel.Category = std::string(cat::kFuel);
  for (const auto& acc : accs) {
    double consumption = 0;
    double price = 0;
    double measured = 0;
    if (acc.calibQty > 0 && acc.calibKm > 0) {
      // 35 litres for 70 over 500 km give 7 per 100 km at a price of 2. Both divisors are above 0
      // by the condition.
      consumption = acc.calibQty / static_cast<double>(acc.calibKm) * 100;
      price = acc.calibCost / acc.calibQty;
      measured = consumption;
    } else {
      auto [rated, rated_price] = car.RatedEnergy(acc.category);
      if (rated > 0) {
        double style = std::clamp(car.DrivingStyle, 0.0, 1.0);
        // Style runs from 0 to 1, so w lies between -0.2 and 0.2 and moves the two categories in
        // opposite directions: at 1 fuel is scaled by 0.8 and electricity by 1.2, at 0.5 neither
        // changes.
        double w = (style - 0.5) * 0.4;
        double factor = acc.category == cat::kElectricity ? 1 + w : 1 - w;
        // The split turns the rated figure into consumption per 100 km of all driving: 6 litres
        // with a fuel part of 0.2 count as 1.2. Measured consumption is not split.
        consumption = phevSplit(acc.category, km_per_day, car) * (factor * rated);
        price = rated_price;
      }
    }
    // Reached when no rated price is given, and also when the measured fills cost nothing: their
    // actual cost stays 0, but the uncovered distance is priced with the default.
    if (price == 0 && consumption > 0) {
      price = acc.category == cat::kFuel ? default_fuel_price : default_elec_price;
    }
    double gap_cost = 0;
    std::int64_t uncovered = num::SatSub(km_driven, acc.coveredKm);
    if (uncovered > 0 && consumption > 0 && price > 0) {
      // 15000 km driven with 14000 covered leave 1000; at 7 per 100 km and a price of 2 that is
      // 140. Fills that cover more than was driven add nothing.
      gap_cost = static_cast<double>(uncovered) / 100 * consumption * price;
    }
    std::string unit = acc.unit.empty() ? std::string(DefaultUnit(acc.category)) : acc.unit;
    // Gap prices the whole uncovered distance, while Gaps lists just the stretches above
    // kMaxListedGapKm, so the listed costs need not add up to it.
    model::EnergyStream stream{
        .Category = acc.category,
        .Unit = unit,
        .Actual = acc.actual,
        .Gap = gap_cost,
        .Total = gap_cost + acc.actual,
        .MeasuredConsumption = measured,
        .Gaps = buildEnergyGaps(entries, acc.category, km_start, km_end, unit, consumption, price,
                                start, end),
    };
    res.ByCategory[stream.Category] = stream.Total;
    res.Total += stream.Total;
    // Copied before the move below, which empties the local stream.
    if (stream.Category == cat::kFuel) res.Fuel = stream;
    res.Streams.push_back(std::move(stream));
  }
  // Most expensive first; the order of equal totals is not defined, as std::sort is not stable.
  std::sort(res.Streams.begin(), res.Streams.end(),
            [](const model::EnergyStream& a, const model::EnergyStream& b) { return a.Total > b.Total; });
  return res;
}

}  // namespace kamvoral::tco
