// The comparison of the vehicles with driven kilometres: cards ranked by cost per km, filters and charts.
#pragma once

#include <string_view>
#include <vector>

#include "features/tco/analysis.h"
#include "features/tco/pages/view_opts.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::pages {

Status VergleichSection(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& comparison, std::string_view chart, const ViewOpts& opts);

}  // namespace kamvoral::tco::pages
