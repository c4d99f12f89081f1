/*
 * Fixes the exact text of the formatter for both manners, with the edge cases where rounding,
 * grouping or sign handling could slip. Number cases sit in one table whose results are computed
 * as it is built; dates, locale codes and the context lookup have tests of their own.
 */
#include "internal/i18n/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/i18n/localizer.h"

namespace kamvoral::i18n {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(Formatter, Numbers) {
  Formatter de("de"), en("en");
  struct Case {
    std::string got;
    const char* want;
  };
  // The two rounding rules meet here: Whole takes 2.5 to 3, away from zero, while Float takes the
  // exact tie 0.125 to 0.12, the even digit. 999.5 rounds up into a new digit group. 1e20 does not
  // fit 64 bits, and INT64_MIN has no positive counterpart, so both would break code that casts or
  // negates carelessly.
  const Case cases[] = {
      {de.CHF(0, kNaN), "\u2013"},
      {de.CHF(2, kInf), "\u2013"},
      {de.CHF(0, -kInf), "\u2013"},
      {de.Float(1, kNaN), "\u2013"},
      {Formatter::Float(2, -kInf), "\u2013"},
      {de.Whole(kInf), "\u2013"},
      {en.Whole(1234.5), "1,235"},
      {de.Whole(-2.5), "-3"},
      {Formatter::SignedFloat(1, 1.25), "+1.2"},
      {Formatter::SignedFloat(1, 0), "+0.0"},
      {Formatter::SignedFloat(1, -0.3), "-0.3"},
      {Formatter::SignedFloat(1, -0.3, "\u2212"), "\u22120.3"},
      {Formatter::SignedFloat(1, kNaN), "\u2013"},
      {Formatter::SignedFloat(3, -kInf, "\u2212"), "\u2013"},
      {de.CHF(0, 999.5), "1'000"},
      {en.CHF(0, 999.5), "1,000"},
      {de.CHF(0, 1234.5), "1'235"},
      {en.CHF(0, 1234.5), "1,235"},
      {de.CHF(0, -1234.5), "-1'235"},
      {de.CHF(0, 2.5), "3"},
      {de.CHF(0, -2.5), "-3"},
      {de.CHF(0, -0.4), "0"},
      {de.CHF(0, 0), "0"},
      {de.CHF(2, 1234.5), "1234.50"},
      {en.CHF(2, 1234567.891), "1234567.89"},
      {de.CHF(2, 1234567.891), "1234567.89"},
      {de.CHF(0, 1e20), "100'000'000'000'000'000'000"},
      {de.Float(2, 0.125), "0.12"},
      {de.Float(2, 0.375), "0.38"},
      {de.Float(0, -0.4), "-0"},
      {de.Float(3, 0.0625), "0.062"},
      {de.Float(1, 1234.56), "1234.6"},
      {de.Int(0), "0"},
      {de.Int(-1000), "-1'000"},
      {de.Int(100), "100"},
      {de.Int(-123), "-123"},
      {de.Int(1234567), "1'234'567"},
      {en.Int(1234567), "1,234,567"},
      {de.Int(INT64_MIN), "-9'223'372'036'854'775'808"},
      {groupDigits(-1234, '\''), "-1'234"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Formatter, OnlyTheExactCodeEnIsEnglish) {
  // The formatter compares the code as given: "en-GB" and "EN" get the Swiss manner here, although
  // MatchLanguage maps both to en.
  for (const char* code : {"de", "fr", "it", "en-GB", "EN", ""}) {
    Formatter f(code);
    EXPECT_EQ(f.CHF(0, 12345), "12'345") << code;
    EXPECT_EQ(f.Date(model::Date::FromCivil(2026, 7, 6)), "06.07.2026") << code;
  }
}

TEST(Formatter, Dates) {
  Formatter de("de"), en("en");
  model::Date d = model::Date::FromCivil(2026, 7, 6);
  // model::Time(d) is midnight UTC, so this is 14:05 UTC.
  model::Time t = model::Time(d) + std::chrono::hours(14) + std::chrono::minutes(5);
  EXPECT_EQ(de.Date(d), "06.07.2026");
  EXPECT_EQ(en.Date(d), "2026-07-06");
  EXPECT_EQ(de.Date(t), "06.07.2026");
  EXPECT_EQ(de.DateTime(t), "06.07.2026 14:05");
  EXPECT_EQ(en.DateTime(t), "2026-07-06 14:05");
  EXPECT_EQ(de.MonthYear(d), "07.2026");
  EXPECT_EQ(en.MonthYear(t), "2026-07");
  // Shown in the zone the caller gives: 23:30 UTC is the next day two hours east.
  model::Time late = model::Time(d) + std::chrono::minutes(23 * 60 + 30);
  // The offset moves the date as well as the clock.
  EXPECT_EQ(de.DateTime(late, std::chrono::minutes(120)), "07.07.2026 01:30");
  EXPECT_EQ(de.DateTime(late), "06.07.2026 23:30");
}

TEST(Formatter, FromContext) {
  http::Context ctx;
  // An empty context falls back to German; the localizer stored next must then decide the manner.
  EXPECT_EQ(FormatterFromCtx(ctx).Locale(), "de");
  WithLocalizer(ctx, NewLocalizer("en"));
  EXPECT_EQ(FormatterFromCtx(ctx).CHF(0, 1234.5), "1,235");
}

}  // namespace
}  // namespace kamvoral::i18n
