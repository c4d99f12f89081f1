/*
 * Writes numbers and dates in one of two manners, chosen by whether the locale is exactly "en".
 * Floating-point figures pass the Shown test before any digits are made, and whole numbers end in
 * GroupDigitText, which works on finished text. Instants are first moved by their UTC offset, then
 * read as if they were UTC.
 */
#include "internal/i18n/format.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/i18n/localizer.h"

namespace kamvoral::i18n {

namespace {

// Groups a run of decimal digits, optionally led by a minus sign.
std::string GroupDigitText(std::string_view digits, char sep) {
  // The sign is set aside so that it does not count as a digit; otherwise -123 would become -'123.
  bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 + 1);
  if (negative) out.push_back('-');
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes where a multiple of three digits remains: 1234567 gets one at i = 1 (6
    // left) and i = 4 (3 left). The test i > 0 keeps 100 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(sep);
    out.push_back(digits[i]);
  }
  return out;
}

// fmt throws on a negative precision, so that becomes 0.
int ClampDecimals(int decimals) { return std::clamp(decimals, 0, 20); }

// The one rule of every number format: only a finite number is written as digits.
bool Shown(double x) { return std::isfinite(x); }

// The result is for reading calendar fields only; it no longer names the same instant.
model::Time Shift(model::Time t, std::chrono::minutes offset) {
  return t + std::chrono::duration_cast<model::Time::Micros>(offset);
}

}  // namespace

std::string groupDigits(std::int64_t n, char separator) {
  return GroupDigitText(fmt::format("{}", n), separator);
}

std::string Formatter::Int(std::int64_t n) const { return groupDigits(n, GroupSeparator()); }

std::string Formatter::Float(int decimals, double x) {
  if (!Shown(x)) return std::string(kNoNumber);
  return fmt::format("{:.{}f}", x, ClampDecimals(decimals));
}

std::string Formatter::SignedFloat(int decimals, double x, std::string_view minus) {
  if (!Shown(x)) return Float(decimals, x);
  // The sign comes from x before rounding, so -0.04 with one decimal gives "-0.0". fabs prevents a
  // second minus.
  return std::string(x < 0 ? minus : "+") + Float(decimals, std::fabs(x));
}

std::string Formatter::Whole(double x) const {
  if (!Shown(x)) return std::string(kNoNumber);
  double r = std::round(x);  // halves away from zero
  // Whole numbers beyond the 64-bit range keep their digits instead of wrapping around.
  if (std::fabs(r) >= 9.2e18) return GroupDigitText(fmt::format("{:.0f}", r), GroupSeparator());
  // The check above keeps this cast in range. It also drops the sign of a negative zero, so -0.4
  // shows as "0".
  return groupDigits(static_cast<std::int64_t>(r), GroupSeparator());
}

std::string Formatter::CHF(int decimals, double amount) const {
  return decimals != 0 ? Float(decimals, amount) : Whole(amount);
}

std::string Formatter::Date(model::Date d) const {
  if (English()) return fmt::format("{:04d}-{:02d}-{:02d}", d.Year(), d.Month(), d.Day());
  return fmt::format("{:02d}.{:02d}.{:04d}", d.Day(), d.Month(), d.Year());
}

std::string Formatter::Date(model::Time t, std::chrono::minutes utc_offset) const {
  return Date(Shift(t, utc_offset).UTCDate());
}

std::string Formatter::DateTime(model::Time t, std::chrono::minutes utc_offset) const {
  model::Time local = Shift(t, utc_offset);
  model::Date day = local.UTCDate();
  // Counts from midnight of the shifted day: 23:30 UTC at +120 minutes is 90 minutes into the next
  // day, 01:30.
  auto since_midnight = std::chrono::duration_cast<std::chrono::minutes>(local - model::Time(day));
  int hours = static_cast<int>(since_midnight.count() / 60);
  int minutes = static_cast<int>(since_midnight.count() % 60);
  return fmt::format("{} {:02d}:{:02d}", Date(day), hours, minutes);
}

std::string Formatter::MonthYear(model::Date d) const {
  if (English()) return fmt::format("{:04d}-{:02d}", d.Year(), d.Month());
  return fmt::format("{:02d}.{:04d}", d.Month(), d.Year());
}

std::string Formatter::MonthYear(model::Time t, std::chrono::minutes utc_offset) const {
  return MonthYear(Shift(t, utc_offset).UTCDate());
}

Formatter FormatterFromCtx(const http::Context& ctx) { return Formatter(FromCtx(ctx).Locale()); }

}  // namespace kamvoral::i18n
