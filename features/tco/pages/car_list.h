// The vehicle list: the sort bar and one row per vehicle, in the order the frame passes.
#pragma once

#include <string_view>
#include <vector>

#include "features/tco/analysis.h"
#include "features/tco/pages/view_opts.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::pages {

Status CarList(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars, const ViewOpts& opts);

}  // namespace kamvoral::tco::pages
