// The appointments page: every reminder of the viewer's vehicles, soonest first.
#pragma once

#include <string_view>
#include <vector>

#include "features/tco/analysis.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::pages {

Status TermineSection(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars);

}  // namespace kamvoral::tco::pages
