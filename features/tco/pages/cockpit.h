// The cockpit: the landing page's section for the vehicles of the profile and one year: the key
// figures, the trend and distribution charts, the latest entries, and a rail with the primary
// vehicle, the open reminders and quick links. Every interaction on it is a plain link.
#pragma once

#include <string_view>
#include <vector>

#include "features/tco/analysis.h"
#include "features/tco/pages/cockpit_rollup.h"
#include "features/tco/pages/cockpit_view.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::pages {

// The dashboard of the year; the frame renders it only while the profile sees a vehicle.
Status CockpitSection(html::Writer& w, const http::Context& ctx, const std::vector<CarAnalysis>& cars, int year);
// The same over a view already built.
Status CockpitSectionOf(html::Writer& w, const http::Context& ctx, const CockpitView& v);

// The four key-figure tiles.
Status cockpitKPIs(html::Writer& w, const http::Context& ctx, const CockpitView& v);
// The open reminders, each a link to its vehicle.
Status cockpitActivity(html::Writer& w, const http::Context& ctx, const CockpitView& v);
// The three quick links.
Status cockpitActions(html::Writer& w, const http::Context& ctx);
void quickLink(html::Writer& w, std::string_view href, std::string_view icon, std::string_view label,
               std::string_view sub);
// The primary vehicle: photo, identity, most urgent reminder, key data, this year's cost.
Status cockpitPrimary(html::Writer& w, const http::Context& ctx, const CockpitView& v);
void techDataRow(html::Writer& w, std::string_view label, std::string_view value);
// The latest journal entries of all vehicles.
Status cockpitRecent(html::Writer& w, const http::Context& ctx, const CockpitView& v);

}  // namespace kamvoral::tco::pages
