// The overview tab of a vehicle's page: the cost narrative, the composition of the all-in cost
// per kilometre, one row of summary figures and the three cost charts.
#pragma once

#include <optional>

#include "features/tco/analysis.h"
#include "features/tco/insight.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::pages {

// One <section class="panel">; reads nothing but its inputs and the request's localizer.
Status carOverviewPanel(html::Writer& w, const http::Context& ctx, const std::optional<InsightView>& insight,
                        const CarAnalysis& a);

}  // namespace kamvoral::tco::pages
