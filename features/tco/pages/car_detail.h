// The frame of one vehicle's page: the lookup of the vehicle among those the profile sees, the
// section of a found vehicle, and the empty state of an id the profile cannot see.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "features/tco/analysis.h"
#include "features/tco/insight.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::pages {

// The first analysis whose vehicle has the id; nullptr when none has.
const CarAnalysis* findAnalysis(const std::vector<CarAnalysis>& cars, std::string_view car_id);

// One vehicle's page content for the tab ("overview", "energie", "journal", ...).
Status CarDetailSection(html::Writer& w, const http::Context& ctx, std::string_view detail_tab,
                        const std::optional<InsightView>& insight, const CarAnalysis& a);

// Car icon, "Fahrzeug nicht gefunden" and a link back to /fahrzeuge.
Status CarNotFound(html::Writer& w, const http::Context& ctx);

}  // namespace kamvoral::tco::pages
