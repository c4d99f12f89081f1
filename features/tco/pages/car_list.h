// The vehicle list: the sort bar and one row per vehicle, in the order the frame passes.
#pragma once

#include <string_view>
#include <vector>

#include "features/tco/analysis.h"
#include "features/tco/pages/view_opts.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/date.h"

namespace kamvoral::tco::pages {

// The list: the sort bar (the number of vehicles, a GET form keeping every view option with the
// list order to choose, the direction link) and one CarRow per vehicle in the order given.
Status CarList(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars, const ViewOpts& opts);
Status CarList(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars, const ViewOpts& opts,
               model::Time now);

// One vehicle: photo or placeholder, name, the meta line with its badges, the cost bar under
// the default segments, the actions its viewer's role allows, the chevron. `now` dates the
// inspection badge.
Status CarRow(html::Writer& w, const http::Context& ctx, const CarAnalysis& a, model::Time now);

}  // namespace kamvoral::tco::pages
