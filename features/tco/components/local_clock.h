// The server's local clock (the TZ of the process) for the values dialogs start with.
#pragma once

#include <chrono>
#include <string>

#include "internal/model/date.h"

namespace kamvoral::tco::components {

// Today's date on the server's local clock, YYYY-MM-DD.
std::string localToday();
// How far the local zone is ahead of UTC at the instant.
std::chrono::minutes localUTCOffset(model::Time t);

}  // namespace kamvoral::tco::components
