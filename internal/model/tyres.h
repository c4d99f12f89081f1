// Tyre sets. No table holds them: purchases are journal entries tagged `tires` (naming the set,
// its DOT code and a measured tread depth) and seasonal changes entries tagged `seasonal_swap`
// (naming the set mounted). Replaying these tags in date order tells which set is mounted, how
// far each has run, how old it is and how fast it wears.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/model/date.h"
#include "internal/model/records.h"

namespace kamvoral::model {

// Tread depth at which tyres are due for replacement, mm.
inline constexpr double kMinTreadMm = 3.0;
// A rise of the tread by more than this between two readings means new tyres, mm.
inline constexpr double kNewTyreRiseMm = 0.1;

struct TyreSet {
  std::string Label;  // the name as first written, trimmed
  bool Active = false;  // mounted now
  std::int64_t Km = 0;  // kilometres run; 0 when not known
  bool KmKnown = false;
  bool HasAge = false;
  Date AgeDate;  // manufacture date from the DOT code, else the date of the latest purchase
  bool AgeFromDOT = false;
  bool AgePreTwoK = false;  // three-digit DOT code of the 1990s
  double LastTreadMm = 0;   // the reading at the highest odometer
  double WearMmPer1000 = 0;  // tread lost per 1000 km since the tyres were last new
  bool WearKnown = false;
  std::int64_t ProjectedRemainingKm = 0;  // km until the tread reaches 3.0 mm; 0 when unknown

  // Months of 30.44 days from AgeDate to `at`; 0 without an age.
  double AgeMonths(Time at) const;
};

// The sets named by the entries' tags, mounted sets first, then by label (byte order).
// `end_km` is the odometer at the end of the analysis; the mounted set runs up to it.
std::vector<TyreSet> DeriveTyreSets(const std::vector<Entry>& entries, std::int64_t end_km);

// The words of a label joined by single blanks, in lower case: the key that matches labels.
std::string normalizeSetLabel(std::string_view label);

// One tread reading of a set.
struct treadPoint {
  std::int64_t Km = 0;
  double TreadMm = 0;
};

// Fills LastTreadMm, WearMmPer1000, WearKnown and ProjectedRemainingKm of the set from its
// readings.
void computeTyreWear(TyreSet& set, std::vector<treadPoint> points);

}  // namespace kamvoral::model
