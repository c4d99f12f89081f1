/*
 * Takes the zone from the C library's local time conversion, so both results follow the process's
 * zone.
 */
#include "features/tco/components/local_clock.h"

#include <ctime>

#include <fmt/format.h>

namespace kamvoral::tco::components {

std::string localToday() { return model::FormatDate(model::LocalDay(model::Now())); }

std::chrono::minutes localUTCOffset(model::Time t) {
  std::time_t secs = static_cast<std::time_t>(t.UnixMicros() / 1'000'000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // tm_gmtoff counts seconds east of UTC: 7200 becomes 120 minutes, and zones west give negative
  // values.
  return std::chrono::minutes(tm.tm_gmtoff / 60);
}

}  // namespace kamvoral::tco::components
