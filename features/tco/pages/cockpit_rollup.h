// The cockpit's calendar year: what all given vehicles cost month by month and by category, and
// how far they were driven, cut at the local midnights of the process's time zone. Also the
// pieces the weekly series share with it: the ownership window, the odometer points and their
// interpolation. Pure computation over analyses already loaded; `now` is passed in.
#pragma once

#include <array>
#include <string>
#include <cstdint>
#include <span>
#include <vector>

#include "features/tco/analysis.h"
#include "internal/model/date.h"
#include "internal/model/records.h"

namespace kamvoral::tco::pages {

// One calendar year of costs and kilometres. Amounts of all vehicles are added as they are,
// without currency conversion.
struct CockpitRollup {
  int Year = 0;
  std::array<double, 12> Monthly{};          // index 0 = January
  std::array<std::int64_t, 12> MonthlyKm{};  // index 0 = January
  model::CategoryTotals ByCategory;          // never holds buy or sell
  double Total = 0;                          // sum of Monthly
  std::int64_t Km = 0;                       // sum of MonthlyKm
};

// One odometer point.
struct kmPoint {
  model::Time t;
  std::int64_t km = 0;
};

// The rollup of the given vehicles, sold ones included, for the calendar year. Purchases and
// sales never count; energy gaps are spread by overlap; charges and kilometres count only
// inside each vehicle's ownership window, which for an unsold vehicle ends at `now`.
CockpitRollup cockpitRollup(std::span<const CarAnalysis> cars, int year, model::Time now);

// Calls f(category, amount) for each amount an operating entry counts with: when any of its
// positions has a kind, its positive positions under their kind (or the entry's category when
// theirs is empty); otherwise its whole amount, negative ones included, under its category, or
// nothing when that is empty.
template <class F>
void eachOperatingAmount(const model::Entry& e, F&& f) {
  bool by_positions = false;
  for (const model::EntryPosition& p : e.Positions) by_positions = by_positions || !p.Kind.empty();
  if (by_positions) {
    for (const model::EntryPosition& p : e.Positions) {
      if (p.Amount > 0) f(p.Kind.empty() ? e.Category : p.Kind, p.Amount);
    }
  } else if (!e.Category.empty()) {
    f(e.Category, e.Amount);
  }
}

// Adds one operating entry to month index m (0 … 11): its positions with a kind decide when
// any has one (positive amounts only), else the entry's whole amount, negative ones included.
void addOperatingEntry(CockpitRollup& r, int m, const model::Entry& e);

// Spreads the cost of an energy gap over the rollup's months by seconds of overlap.
void spreadGap(CockpitRollup& r, const std::string& category, const model::EnergyGap& gap);

// The instants between which the vehicle was held: from the purchase (else the first entry,
// else now) to the sale (else now).
struct OwnershipSpan {
  model::Time start;
  model::Time end;
};
OwnershipSpan ownershipWindow(const CarAnalysis& car, model::Time now);

// One point per entry (date, km) and one at `end` with KmEnd, sorted by time.
std::vector<kmPoint> odometerPoints(model::Time end, const CarAnalysis& car);

// The odometer reading at an instant, interpolated linearly between the points around it and
// held flat outside them; 0 without points. Not rounded.
double interpKm(const std::vector<kmPoint>& points, model::Time at);

// The positive amounts of the map as buckets, largest first.
std::vector<model::CostBucket> bucketsFromMap(const model::CategoryTotals& amounts);

// The year to show: the given one when above 0, else the current year of the local clock.
int cockpitYear(int year, model::Time now = model::Now());

// 00:00 local time on the first day of month m (1 … 12, 13 = January of the next year).
model::Time monthStart(int year, int m);

}  // namespace kamvoral::tco::pages
