// The odometer dialog: the current odometer reading of a vehicle, with a warning while the
// entered value lies below the last known one (saving it is still allowed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::components {

// {"km": last known reading}, or {"km": null} without one (the field then opens empty).
std::string odometerSignals(std::int64_t last_km);

// <dialog id="odo-modal">, saving with POST /api/cars/{id}/odometer.
Status OdometerModal(html::Writer& w, const http::Context& ctx, std::string_view car_id, std::int64_t last_km);

}  // namespace kamvoral::tco::components
