// The comparison page's three charts as chart options: cost per kilometre stacked by segment,
// the ownership periods as bars on an axis of years, and the kilometres driven per month as
// stacked areas. "{}" when there is nothing to draw.
#pragma once

#include <string>
#include <vector>

#include "features/tco/analysis.h"
#include "features/tco/pages/view_opts.h"
#include "internal/http/context.h"
#include "internal/model/date.h"

namespace kamvoral::tco::pages {

// One horizontal bar per vehicle (list order, top first), stacked from the enabled segments in
// CHF per km; negative segments are drawn as 0.
std::string buildComparisonBarConfig(const http::Context& ctx, const std::vector<CarAnalysis>& cars,
                                     const ViewOpts& opts);
// One bar per bought vehicle from the first day of its purchase month to the end of its sale
// month (or of the current month), latest purchase on top.
std::string buildOwnershipGanttConfig(const http::Context& ctx, const std::vector<CarAnalysis>& cars,
                                      model::Time now = model::Now());
// Kilometres per calendar month (UTC), one stacked area per vehicle with two distinct readings.
std::string buildMonthlyKmConfig(const http::Context& ctx, const std::vector<CarAnalysis>& cars);

}  // namespace kamvoral::tco::pages
