// The frame of one vehicle's page: the lookup of the vehicle among those the profile sees, the
// section of a found vehicle, and the empty state of an id the profile cannot see.
#pragma once

#include <cstdint>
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

// One tab link: /fahrzeug/{id}?tab=KEY, "car-tab--active" when key equals active byte for byte,
// the count only when above 0.
void carDetailTab(html::Writer& w, std::string_view key, std::string_view active, std::string_view car_id,
                  std::string_view icon, std::string_view label, std::int64_t count);

// One figure tile: icon and label, the value and, when not empty, its unit.
void detailStat(html::Writer& w, std::string_view icon, std::string_view label, std::string_view value,
                std::string_view unit);

// One vehicle's page content for the tab ("overview", "energie", "journal", ...).
Status CarDetailSection(html::Writer& w, const http::Context& ctx, std::string_view detail_tab,
                        const std::optional<InsightView>& insight, const CarAnalysis& a);

// Car icon, "Fahrzeug nicht gefunden" and a link back to /fahrzeuge.
Status CarNotFound(html::Writer& w, const http::Context& ctx);

}  // namespace kamvoral::tco::pages
