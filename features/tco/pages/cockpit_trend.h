// The cockpit's trend chart: the selected year's monthly costs as bars, a projection for the
// months still to come in the running year, the year before as wide pale bars behind, and the
// cost per kilometre of each month as a line on a second axis.
#pragma once

#include <string>

#include "features/tco/pages/cockpit_view.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::pages {

// The option text; every series has 12 values, January first, missing ones null.
std::string buildCockpitTrendConfig(const http::Context& ctx, const CockpitView& v);

// The chart element with that option, always; the caller decides whether to show it.
Status CockpitTrendChart(html::Writer& w, const http::Context& ctx, const CockpitView& v);

}  // namespace kamvoral::tco::pages
