// Calendar days and time instants of the domain model.
//
// A Date is one calendar day (a DATE column holds one); a Time is an instant with microsecond
// precision, counted in UTC. A Date converts to the Time of 00:00 UTC of its day, so functions
// that take an instant accept a date as well. Nothing here reads the clock except Now().
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kamvoral::model {

// The one place where the lengths of a year and a month are fixed: a year of age or holding
// period is 8766 hours (365.25 days), a month derived from days is 30.44 days.
inline constexpr double kHoursPerDay = 24.0;
inline constexpr double kDaysPerYear = 365.25;
inline constexpr double kHoursPerYear = kHoursPerDay * kDaysPerYear;  // 8766
inline constexpr double kDaysPerMonth = 30.44;

class Date {
 public:
  constexpr Date() = default;  // 1970-01-01

  // The day `days` after 1970-01-01 (negative: before it).
  static constexpr Date FromDays(std::int32_t days) { return Date(days); }
  // The calendar day; out-of-range months and days are normalised the way the proleptic
  // Gregorian calendar counts them (FromCivil(2023, 1, 32) is 1 February 2023).
  static Date FromCivil(int year, int month, int day);

  constexpr std::int32_t Days() const { return days_; }
  int Year() const;
  int Month() const;  // 1 … 12
  int Day() const;    // 1 … 31

  constexpr Date AddDays(std::int32_t n) const { return Date(days_ + n); }

  friend constexpr auto operator<=>(Date, Date) = default;

 private:
  constexpr explicit Date(std::int32_t days) : days_(days) {}
  std::int32_t days_ = 0;
};

class Time {
 public:
  using Micros = std::chrono::microseconds;

  constexpr Time() = default;  // the Unix epoch
  // 00:00 UTC of the day.
  constexpr Time(Date d)  // NOLINT(google-explicit-constructor): a day is an instant too
      : us_(static_cast<std::int64_t>(d.Days()) * kMicrosPerDay) {}

  static constexpr Time FromUnixMicros(std::int64_t us) { return Time(us); }
  static constexpr Time FromUnixSeconds(std::int64_t s) { return Time(s * 1'000'000); }
  static Time FromSysTime(std::chrono::system_clock::time_point tp);

  constexpr std::int64_t UnixMicros() const { return us_; }
  std::chrono::sys_time<Micros> ToSysTime() const { return std::chrono::sys_time<Micros>(Micros(us_)); }
  // The UTC calendar day that holds this instant.
  Date UTCDate() const;

  constexpr Time operator+(Micros d) const { return Time(us_ + d.count()); }
  constexpr Time operator-(Micros d) const { return Time(us_ - d.count()); }
  constexpr Micros operator-(Time o) const { return Micros(us_ - o.us_); }

  friend constexpr auto operator<=>(Time, Time) = default;

 private:
  static constexpr std::int64_t kMicrosPerDay = 86'400'000'000;
  constexpr explicit Time(std::int64_t us) : us_(us) {}
  std::int64_t us_ = 0;
};

// The current instant from the system clock. Computations take their "now" as a parameter;
// only their callers use this. Within a PinnedNow of the calling thread, the pinned instant.
Time Now();

// For its life, Now() on the constructing thread answers `at`, so everything one page shows is
// computed at one instant. Scopes nest; the inner one holds until it ends.
class PinnedNow {
 public:
  explicit PinnedNow(Time at);
  ~PinnedNow();
  PinnedNow(const PinnedNow&) = delete;
  PinnedNow& operator=(const PinnedNow&) = delete;

 private:
  std::optional<Time> saved_;
};

// The process's local time zone (TZ). The instant of 00:00 local time on the given day; months
// and days outside their range roll over as in Date::FromCivil (month 13 is January of the next
// year). On a day whose midnight a clock change skips, the first instant of that day.
Time LocalMidnight(int year, int month, int day);
// The local calendar day that holds the instant.
Date LocalDay(Time t);

// Hours from `from` to `to` (negative when `to` lies before `from`), fractions included.
double HoursBetween(Time from, Time to);
// Days (fractions included), years of 8766 hours and months of 30.44 days from `from` to `to`.
double DaysBetween(Time from, Time to);
double YearsBetween(Time from, Time to);
double MonthsBetween(Time from, Time to);

// Strict "YYYY-MM-DD" of a real calendar day; anything else is absent.
std::optional<Date> ParseDate(std::string_view text);
// The years of the days that a user may enter or import, the years the pages offer: dates
// outside 1900-01-01 … 2200-12-31 are refused like text that is no date.
inline constexpr int kFirstEnteredYear = 1900;
inline constexpr int kLastEnteredYear = 2200;
// Whether the day lies within those years.
bool IsEnteredDay(Date d);
// ParseDate of a day within those years; anything else is absent.
std::optional<Date> ParseEnteredDate(std::string_view text);
// "YYYY-MM-DD" (years outside 0 … 9999 are written with as many digits as they need).
std::string FormatDate(Date d);
// "DD.MM.YYYY", the German way of writing a day.
std::string FormatDateDE(Date d);

// Reads the time-stamp texts found in DATETIME columns: "YYYY-MM-DD", or "YYYY-MM-DD HH:MM",
// "YYYY-MM-DD HH:MM:SS" and "YYYY-MM-DD HH:MM:SS.ffffff" with a blank or "T" between date and
// time, optionally followed (after an optional blank) by "Z", "+HH:MM", "-HH:MM", "+HHMM" or
// "-HHMM". A text without a zone is UTC, as SQLite's CURRENT_TIMESTAMP writes it. Digits of the
// fraction beyond microseconds are dropped.
std::optional<Time> ParseTime(std::string_view text);
// "YYYY-MM-DD HH:MM:SS" in UTC, the form of SQLite's CURRENT_TIMESTAMP, with ".ffffff" appended
// when the instant has a fraction of a second (such texts still sort in time order).
std::string FormatTime(Time t);

}  // namespace kamvoral::model
