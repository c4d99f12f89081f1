/*
 * Checks day arithmetic, parsing, formatting and time zones against fixed days and instants, so no
 * result depends on the clock. The first test ties Date::FromCivil to literal day numbers; the
 * later ones build their days and instants from it, often with a chrono duration added. When
 * several tests fail together, start with the first. The last test sets the process's time zone,
 * because local midnights depend on it.
 */
#include "internal/model/date.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

namespace kamvoral::model {
namespace {

using namespace std::chrono_literals;

TEST(DateTest, CivilRoundTripAcrossEpochAndLeapDays) {
  struct Case {
    int y, m, d;
    std::int32_t days;
  };
  // Day 0 is 1970-01-01, so the day before is -1. The year 2000 has a 29 February and 1900 has
  // none: 1 January 1900 is day -25567, and 59 days later 1 March is -25508. A leap day counted
  // there would give -25507.
  for (const Case& c : {Case{1970, 1, 1, 0}, Case{1969, 12, 31, -1}, Case{2000, 2, 29, 11016},
                        Case{2024, 12, 31, 20088}, Case{1900, 3, 1, -25508}}) {
    Date d = Date::FromCivil(c.y, c.m, c.d);
    EXPECT_EQ(d.Days(), c.days) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(d.Year(), c.y);
    EXPECT_EQ(d.Month(), c.m);
    EXPECT_EQ(d.Day(), c.d);
  }
  // Overflowing days and months roll on.
  EXPECT_EQ(Date::FromCivil(2023, 1, 32), Date::FromCivil(2023, 2, 1));
  EXPECT_EQ(Date::FromCivil(2023, 13, 1), Date::FromCivil(2024, 1, 1));
  // Month 0 is the month before January, so it steps back into the previous year.
  EXPECT_EQ(Date::FromCivil(2023, 0, 1), Date::FromCivil(2022, 12, 1));
}

TEST(DateTest, ParseDateIsStrict) {
  EXPECT_EQ(ParseDate("2024-02-29"), Date::FromCivil(2024, 2, 29));
  // Besides impossible days, a missing leading zero, a trailing blank, other separators and an
  // appended time are refused.
  for (const char* bad : {"", "2023-02-29", "2024-13-01", "2024-00-10", "2024-1-05", "2024-01-05 ",
                          "2024/01/05", "20240105", "2024-01-05T00:00:00"}) {
    EXPECT_FALSE(ParseDate(bad).has_value()) << bad;
  }
}

TEST(DateTest, Formats) {
  Date d = Date::FromCivil(2021, 6, 5);
  EXPECT_EQ(FormatDate(d), "2021-06-05");
  EXPECT_EQ(FormatDateDE(d), "05.06.2021");
  EXPECT_EQ(FormatTime(Time(d) + 13h + 4min + 5s), "2021-06-05 13:04:05");
  EXPECT_EQ(FormatTime(Time(d) + 1500us), "2021-06-05 00:00:00.001500");
}

TEST(DateTest, ParseTimeForms) {
  const Time base = Time(Date::FromCivil(2024, 3, 9)) + 14h + 30min;
  struct Case {
    const char* text;
    Time want;
  };
  // An offset is taken off to reach UTC: 15:30 at +01:00 and 09:30 at -05:00 are both 14:30. The
  // nine-digit fraction tells cutting from rounding, which would give 123457 µs.
  for (const Case& c : {
           Case{"2024-03-09", Time(Date::FromCivil(2024, 3, 9))},
           Case{"2024-03-09 14:30", base},
           Case{"2024-03-09 14:30:00", base},
           Case{"2024-03-09T14:30:00Z", base},
           Case{"2024-03-09 14:30:00.25", base + 250ms},
           Case{"2024-03-09 14:30:00.123456789", base + 123456us},
           Case{"2024-03-09T15:30:00+01:00", base},
           Case{"2024-03-09 15:30:00 +0100", base},
           Case{"2024-03-09T09:30:00-05:00", base},
       }) {
    auto got = ParseTime(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  for (const char* bad : {"2024-03-09X14:30", "2024-03-09 25:00:00", "2024-03-09 14:30:00.", "2024-03-09 14:30:00+1",
                          "2024-03-09 14:30:00 UTC", "yesterday"}) {
    EXPECT_FALSE(ParseTime(bad).has_value()) << bad;
  }
}

TEST(DateTest, UTCDateFloorsBeforeTheEpoch) {
  // One microsecond before the epoch is -1. Division that truncates towards zero would put it on
  // day 0; flooring gives day -1.
  EXPECT_EQ((Time() - 1us).UTCDate(), Date::FromCivil(1969, 12, 31));
  EXPECT_EQ((Time(Date::FromCivil(2024, 5, 1)) + 23h + 59min).UTCDate(), Date::FromCivil(2024, 5, 1));
}

TEST(DateTest, YearIs8766HoursAndMonth3044Days) {
  const Time t0(Date::FromCivil(2020, 1, 1));
  EXPECT_DOUBLE_EQ(YearsBetween(t0, t0 + 8766h), 1.0);
  EXPECT_DOUBLE_EQ(MonthsBetween(t0, t0 + std::chrono::hours(24 * 365)), 365 / 30.44);
  EXPECT_DOUBLE_EQ(HoursBetween(t0 + 90min, t0), -1.5);
}

TEST(DateTest, LocalMidnightsInZurich) {
  // tzset makes the C library take up the changed TZ, so both calls must come before the first
  // local conversion.
  setenv("TZ", "Europe/Zurich", 1);
  tzset();
  // Winter is UTC+1, summer UTC+2; March 2024 loses an hour, October gains one.
  EXPECT_EQ(LocalMidnight(2024, 1, 1), Time(Date::FromCivil(2023, 12, 31)) + 23h);
  EXPECT_EQ(LocalMidnight(2024, 7, 1), Time(Date::FromCivil(2024, 6, 30)) + 22h);
  // The differences count real hours: 31 days are 744 hours, so March has 743 and October 745.
  EXPECT_EQ(LocalMidnight(2024, 4, 1) - LocalMidnight(2024, 3, 1), std::chrono::hours(31 * 24 - 1));
  EXPECT_EQ(LocalMidnight(2024, 11, 1) - LocalMidnight(2024, 10, 1), std::chrono::hours(31 * 24 + 1));
  EXPECT_EQ(LocalMidnight(2024, 13, 1), LocalMidnight(2025, 1, 1));
  EXPECT_EQ(LocalDay(LocalMidnight(2025, 1, 1)), Date::FromCivil(2025, 1, 1));
  EXPECT_EQ(LocalDay(LocalMidnight(2025, 1, 1) - 1us), Date::FromCivil(2024, 12, 31));
}

}  // namespace
}  // namespace kamvoral::model
