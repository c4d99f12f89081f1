// Whole-number arithmetic that stops at the ends of the 64-bit range instead of wrapping.
// Readings are stored as entered (an odometer of 9'223'372'036'854'775'807 km is a valid
// integer), so figures derived from them must survive any stored value.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace kamvoral::num {

inline constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMinInt64 = std::numeric_limits<std::int64_t>::min();

inline std::int64_t SatAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? kMaxInt64 : kMinInt64;
}

inline std::int64_t SatSub(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? kMaxInt64 : kMinInt64;
}

// Truncates toward zero; beyond the range gives its end, NaN gives 0.
inline std::int64_t SatInt64(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 is exact in a double; every double below it converts.
  if (x >= 9223372036854775808.0) return kMaxInt64;
  if (x <= -9223372036854775808.0) return kMinInt64;
  return static_cast<std::int64_t>(x);
}

}  // namespace kamvoral::num
