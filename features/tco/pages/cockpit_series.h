// The cockpit's weekly cumulative curves: for a calendar year, the cost and the kilometres of
// all vehicles from 1 January up to each instant of a grid of 7 × 24 hours, ending at now or at
// the year's end. Same counting rules as the monthly rollup, measured between instants.
#pragma once

#include <vector>

#include "features/tco/analysis.h"
#include "features/tco/pages/cockpit_rollup.h"
#include "internal/model/date.h"

namespace kamvoral::tco::pages {

// Cost and kilometres accumulated from 1 January up to one grid instant.
struct SeriesPoint {
  double Cost = 0;
  double Km = 0;  // a sum of interpolated, unrounded readings
};

// One point per grid instant: every whole multiple of 7 × 24 h after 1 January 00:00 local that
// lies before the stop (now, or the year's end when that comes first), then the stop itself.
// Empty for a year still to come and when the stop lies within the first week.
std::vector<SeriesPoint> cockpitSeries(const std::vector<CarAnalysis>& cars, int year, model::Time now);

// The cost of one vehicle from `from` to `to` (both ends included for entries); charges count
// only inside the ownership window [start, end].
double carCostUpTo(model::Time from, model::Time to, model::Time start, const CarAnalysis& car,
                   model::Time end);

}  // namespace kamvoral::tco::pages
