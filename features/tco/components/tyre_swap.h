// The quick entry of a change of wheel sets: the vehicle's sets as one-click choices, the set
// not mounted now proposed, saved as a workshop entry tagged seasonal_swap.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/tyres.h"

namespace kamvoral::tco::components {

// The label of the first set that is not mounted; empty when every set is mounted or none.
std::string defaultMounted(const std::vector<model::TyreSet>& sets);

// {"amount":null,"date":today,"description":…,"km":…,"swap_mounted":…}; km null unless above 0.
std::string tyreSwapSignals(std::int64_t km, std::string_view mounted, std::string_view description);

// <dialog id="swap-modal"> for the vehicle, with its latest odometer reading and its sets
// (mounted first).
Status TyreSwapModal(html::Writer& w, const http::Context& ctx, std::string_view car_id, std::int64_t km,
                     const std::vector<model::TyreSet>& sets);

}  // namespace kamvoral::tco::components
