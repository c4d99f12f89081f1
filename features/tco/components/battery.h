// Battery readings: the dialog that records one state-of-health reading, and the delete button
// of a reading's row in the battery tab.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::components {

// The same for every opening: date "", km null, note "", soh_pct null, source "dashboard".
std::string batteryReadingSignals();

// <dialog id="battery-modal">, adding with POST /api/cars/{id}/battery.
Status BatteryReadingModal(html::Writer& w, const http::Context& ctx, std::string_view car_id);

// The row's delete button: asks to confirm, then DELETE /api/battery/{id}.
Status BatteryReadingRowActions(html::Writer& w, const http::Context& ctx, std::string_view reading_id);

}  // namespace kamvoral::tco::components
