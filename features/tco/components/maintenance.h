// The maintenance plan's dialogs: a service interval (new, edited, deleted) with the buttons of
// its row, and the dialog that records one catalogue item as serviced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/records.h"

namespace kamvoral::tco::components {

// {"every_km":…,"every_months":…,"item":…,"last_date":…,"last_km":…}; a new interval is the oil
// change every 15000 km or 12 months with no stored last values (last_km null).
std::string intervalSignals(const model::ServiceInterval* interval);

// <dialog id="interval-modal">: editing the interval, or with interval null a new interval of
// the vehicle car_id.
Status ServiceIntervalModal(html::Writer& w, const http::Context& ctx, const model::ServiceInterval* interval,
                            std::string_view car_id);

// The edit and delete buttons of a stored interval's row.
void ServiceIntervalRowActions(html::Writer& w, const http::Context& ctx, std::string_view interval_id);

// {"amount":null,"date":today,"description":…,"km":…}; km null unless above 0.
std::string serviceDoneSignals(std::int64_t km, std::string_view description);

// <dialog id="svc-done-modal">: the item of the vehicle serviced on a date, at a reading, for a
// cost; km is the vehicle's current reading, 0 when it has none.
Status ServiceDoneModal(html::Writer& w, const http::Context& ctx, std::string_view car_id, std::string_view item,
                        std::int64_t km);

}  // namespace kamvoral::tco::components
