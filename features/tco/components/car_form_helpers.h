// The vehicle form's frame helpers: its initial signals, the save address, the close action and
// the highlighting of the fields a registration scan filled.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "internal/http/context.h"
#include "internal/model/records.h"

namespace kamvoral::tco::components {

// One notice of the registration scan about a field (signal name, may be empty).
struct ScanNotice {
  std::string Field;
  std::string Message;  // already translated
};

// What the registration scan found: its notices and the signal names of the fields it filled.
struct ScanContext {
  std::vector<ScanNotice> Notices;
  std::vector<std::string> Filled;
};

// The form's 49 signals as one JSON object, keys ascending: the new-vehicle values, or those of
// the stored vehicle. `name` is always empty, so a name left in the page never renames a vehicle;
// optional numbers without a value are null, so an untouched field sends nothing.
std::string carFormSignals(const model::Car* car);

// "/api/cars/<id>" for a stored vehicle, "/api/cars" for a new one.
std::string getCarFormURL(const model::Car* car);

// The close button's expression: the scanned variant asks whether to discard the vehicle.
std::string carFormCloseAction(bool scanned);

// The body styles of each vehicle group (car, moto, rv, trailer, truck) as
// {"car":[{"v":"sedan","l":"Limousine"},…],…}, labels in the context's language ("SUV" in all).
std::string carFormBodyStylesJSON(const http::Context& ctx);

// {"filled":[…],"warn":{field:true,…}}: the filled fields and those with a notice; "{}" without
// a scan context.
std::string carFormScanJSON(const ScanContext* scan);

}  // namespace kamvoral::tco::components
