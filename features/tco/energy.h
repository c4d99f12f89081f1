// Energy costs of one vehicle: its fuel and electricity fills become one stream per energy
// category with what was paid, the measured (or rated) consumption and the estimated cost of the
// kilometres that no fill covers. Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/model/date.h"
#include "internal/model/records.h"

namespace kamvoral::tco {

// An uncovered stretch is listed once it is longer than this many km.
inline constexpr std::int64_t kMaxListedGapKm = 4;

struct EnergyResult {
  double Total = 0;                            // sum of every stream's total
  model::CategoryTotals ByCategory;            // energy category → stream total
  std::vector<model::EnergyStream> Streams;    // largest total first
  model::EnergyStream Fuel;                    // the fuel stream; all zero when there is none
};

// The streams of the date-sorted entries over the ownership window [start, end]. km_per_day is
// the average distance per day of the window (0 without a whole day).
EnergyResult computeEnergy(const std::vector<model::Entry>& entries, std::int64_t km_start,
                           std::int64_t km_end, std::int64_t km_driven, model::Time start,
                           double km_per_day, double default_fuel_price, double default_elec_price,
                           model::Time end, const model::Car& car);

// The uncovered stretches of one category longer than 4 km, priced at consumption and price;
// none when either is 0 or less.
std::vector<model::EnergyGap> buildEnergyGaps(const std::vector<model::Entry>& entries,
                                              std::string_view category, std::int64_t km_start,
                                              std::int64_t km_end, std::string_view unit,
                                              double consumption, double price, model::Time start,
                                              model::Time end);

// The share of the rated consumption that a category carries: for a plug-in hybrid the electric
// share for electricity and the rest for fuel, otherwise 1.
double phevSplit(std::string_view category, double km_per_day, const model::Car& car);

// The electric share of a plug-in hybrid: the stored share, or the part of the daily distance
// that the electric range covers when both are known; within [0, 1].
double effectiveElectricShare(double km_per_day, const model::Car& car);

}  // namespace kamvoral::tco
