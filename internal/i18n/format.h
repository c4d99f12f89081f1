// Numbers and dates as people read them, in the manner of the request's language. There are two
// manners: English (the code "en" exactly) and the Swiss one shared by every other code.
//
//   Formatter f("de");  f.CHF(0, 1234.5) == "1'235";  f.Float(2, 0.125) == "0.12"
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/http/context.h"
#include "internal/model/date.h"

namespace kamvoral::i18n {

// Shown for a number that cannot be shown (not a number, infinite): U+2013 EN DASH. The label
// lookups show an empty key as the em dash U+2014 instead.
inline constexpr std::string_view kNoNumber = "\u2013";

class Formatter {
 public:
  explicit Formatter(std::string locale) : loc_(std::move(locale)) {}

  const std::string& Locale() const { return loc_; }
  bool English() const { return loc_ == "en"; }
  char GroupSeparator() const { return English() ? ',' : '\''; }

  // Every figure that is not a finite number (NaN, an infinity: a sum that overflowed, a share
  // of such a sum) is written as kNoNumber by each of the number formats below; text around it
  // ("CHF ", " km", "%") stays.

  // A money amount without currency sign. With decimals: exactly Float (no digit groups, "."
  // in every language). With 0 decimals: exactly Whole.
  std::string CHF(int decimals, double amount) const;
  // x rounded to a whole number, halves away from zero, in digit groups (1'235; 1,235 in
  // English).
  std::string Whole(double x) const;
  // An integer in digit groups.
  std::string Int(std::int64_t n) const;
  // Fixed-point text with exactly that many decimals and "." as decimal point, correctly rounded
  // from the binary value (a tie goes to the even digit), no digit groups. The same in every
  // language, so it needs no formatter: Formatter::Float(2, x).
  static std::string Float(int decimals, double x);
  // Float with a sign always in front: "+" for zero and above, `minus` below ("+1.5", "-0.3";
  // the cockpit writes U+2212). The dash stands alone, without a sign.
  static std::string SignedFloat(int decimals, double x, std::string_view minus = "-");

  // Dates: 06.07.2026 (2026-07-06 in English). An instant is shown in the zone it is given in:
  // utc_offset says how far that zone is ahead of UTC (model times count in UTC).
  std::string Date(model::Date d) const;
  std::string Date(model::Time t, std::chrono::minutes utc_offset = {}) const;
  // 06.07.2026 14:05 (2026-07-06 14:05 in English), 24-hour clock.
  std::string DateTime(model::Time t, std::chrono::minutes utc_offset = {}) const;
  // 07.2026 (2026-07 in English).
  std::string MonthYear(model::Date d) const;
  std::string MonthYear(model::Time t, std::chrono::minutes utc_offset = {}) const;

 private:
  std::string loc_;
};

// The formatter of the context's localizer (German when the context has none).
Formatter FormatterFromCtx(const http::Context& ctx);

// n in decimal with the separator between groups of three digits from the right; a minus sign
// stays in front (-1'234).
std::string groupDigits(std::int64_t n, char separator);

}  // namespace kamvoral::i18n
