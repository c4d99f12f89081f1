// Creating a vehicle from a photograph or PDF of its registration document: the mapping of what
// was read onto the vehicle's creation record, what the vehicle form is told about the scan, and
// the route POST /api/cars/scan (OCRHandler::ScanRegistration, declared with the handler group).
#pragma once

#include "features/tco/commands/car_request.h"
#include "features/tco/components/car_form_helpers.h"
#include "features/tco/scan/registration.h"
#include "internal/http/context.h"

namespace kamvoral::tco::scan {

// The creation record of a validated registration: make, model, model year, drivetrain, VIN,
// inspection canton and date, group, weights, displacement, power, seats, colour, Stammnummer,
// type approval, first registration and plate; everything else empty, so the vehicle insert
// applies its own defaults.
createCarRequest registrationToCarRequest(const VehicleRegistration& reg);

// What the vehicle form shows of the scan: the registration's notices in the request's language
// and, for a first registration 30 or more years before current_year, the veteran notice last;
// the fields the scan filled.
components::ScanContext registrationScanContext(const http::Context& ctx, const VehicleRegistration& reg,
                                                int current_year);

}  // namespace kamvoral::tco::scan
