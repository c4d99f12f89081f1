/*
 * Converts between calendar days, instants and text. A Date is a count of days and a Time a count
 * of microseconds, both from 1970-01-01, with Time in UTC. Local midnight and local day first ask
 * the loaded zone rules and fall back to the C library when there are none or they give no answer.
 * Now can be pinned per thread, and the parsers return nullopt for text that does not fit in full.
 */
#include "internal/model/date.h"

#include <ctime>

#include <fmt/format.h>

#include "internal/model/zone.h"

namespace kamvoral::model {

namespace chr = std::chrono;

namespace {

chr::year_month_day Civil(Date d) { return chr::year_month_day(chr::sys_days(chr::days(d.Days()))); }

// Floor division, so instants before the epoch land on the right day.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division truncates towards zero, so -1 / 86400 gives 0; the correction makes it -1, the day
  // before the epoch.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly n digits at pos.
std::optional<int> Digits(std::string_view s, std::size_t pos, std::size_t n) {
  // Also covers a pos beyond the end, so callers may pass one without checking first.
  if (pos + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (!IsDigit(s[i])) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

}  // namespace

Date Date::FromCivil(int year, int month, int day) {
  // Months outside 1 … 12 roll into neighbouring years; days are added to the first.
  int y = year + FloorDiv(month - 1, 12);
  // Month 0 of 2024 gives FloorDiv(-1, 12) = -1, hence December 2023.
  int m = static_cast<int>(month - 1 - FloorDiv(month - 1, 12) * 12) + 1;
  chr::sys_days first = chr::year{y} / chr::month{static_cast<unsigned>(m)} / chr::day{1};
  // The day is not checked: 31 February 2023 becomes 3 March. ParseDate rejects such days instead.
  return Date(static_cast<std::int32_t>(first.time_since_epoch().count() + (day - 1)));
}

int Date::Year() const { return static_cast<int>(Civil(*this).year()); }
int Date::Month() const { return static_cast<int>(static_cast<unsigned>(Civil(*this).month())); }
int Date::Day() const { return static_cast<int>(static_cast<unsigned>(Civil(*this).day())); }

Time Time::FromSysTime(chr::system_clock::time_point tp) {
  return Time(chr::duration_cast<Micros>(tp.time_since_epoch()).count());
}

Date Time::UTCDate() const { return Date::FromDays(static_cast<std::int32_t>(FloorDiv(us_, kMicrosPerDay))); }

namespace {
// One value per thread, so pinning the clock in one thread leaves the others on the system clock.
thread_local std::optional<Time> pinned_now;
}  // namespace

Time Now() { return pinned_now ? *pinned_now : Time::FromSysTime(chr::system_clock::now()); }

// Saves the earlier pin before replacing it, so pins can nest if they are destroyed in reverse
// order on the same thread.
PinnedNow::PinnedNow(Time at) : saved_(pinned_now) { pinned_now = at; }
PinnedNow::~PinnedNow() { pinned_now = saved_; }

Time LocalMidnight(int year, int month, int day) {
  if (const zone::Rules* rules = zone::Current()) {
    if (auto t = rules->Midnight(Date::FromCivil(year, month, day).Days())) return Time::FromUnixSeconds(*t);
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // A negative value lets mktime find out whether summer time applies on that day.
  tm.tm_isdst = -1;
  std::time_t t = std::mktime(&tm);
  return Time::FromUnixSeconds(static_cast<std::int64_t>(t));
}

Date LocalDay(Time t) {
  const std::int64_t secs = FloorDiv(t.UnixMicros(), 1'000'000);
  if (const zone::Rules* rules = zone::Current()) {
    // The offset is added before the division: 23:30 UTC with an offset of 7200 seconds falls on
    // the next day.
    if (auto off = rules->Offset(secs)) return Date::FromDays(static_cast<std::int32_t>(FloorDiv(secs + *off, 86'400)));
  }
  std::time_t c_secs = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&c_secs, &tm);
  return Date::FromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

// Signed: negative when to lies before from. The three functions below build on it.
double HoursBetween(Time from, Time to) {
  return static_cast<double>((to - from).count()) / 3'600'000'000.0;
}
double DaysBetween(Time from, Time to) { return HoursBetween(from, to) / kHoursPerDay; }
double YearsBetween(Time from, Time to) { return HoursBetween(from, to) / kHoursPerYear; }
double MonthsBetween(Time from, Time to) { return DaysBetween(from, to) / kDaysPerMonth; }

std::optional<Date> ParseDate(std::string_view text) {
  // The length is tested first, which keeps the two index accesses in range.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto y = Digits(text, 0, 4), m = Digits(text, 5, 2), d = Digits(text, 8, 2);
  if (!y || !m || !d) return std::nullopt;
  chr::year_month_day ymd{chr::year{*y}, chr::month{static_cast<unsigned>(*m)},
                          chr::day{static_cast<unsigned>(*d)}};
  // Rejects days the calendar lacks, such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  return Date::FromDays(static_cast<std::int32_t>(chr::sys_days(ymd).time_since_epoch().count()));
}

bool IsEnteredDay(Date d) { return d.Year() >= kFirstEnteredYear && d.Year() <= kLastEnteredYear; }

std::optional<Date> ParseEnteredDate(std::string_view text) {
  auto d = ParseDate(text);
  if (d && !IsEnteredDay(*d)) return std::nullopt;
  return d;
}

std::string FormatDate(Date d) { return fmt::format("{:04}-{:02}-{:02}", d.Year(), d.Month(), d.Day()); }

std::string FormatDateDE(Date d) { return fmt::format("{:02}.{:02}.{:04}", d.Day(), d.Month(), d.Year()); }

// Takes a date alone or with hours and minutes; seconds, fraction and zone are optional. Without a
// zone the text is read as UTC.
std::optional<Time> ParseTime(std::string_view text) {
  auto day = ParseDate(text.substr(0, 10));
  if (!day) return std::nullopt;
  Time t(*day);
  if (text.size() == 10) return t;

  std::size_t p = 10;
  if (text[p] != ' ' && text[p] != 'T') return std::nullopt;
  ++p;
  auto hh = Digits(text, p, 2);
  if (!hh || p + 2 >= text.size() || text[p + 2] != ':') return std::nullopt;
  auto mm = Digits(text, p + 3, 2);
  if (!mm) return std::nullopt;
  p += 5;
  int ss = 0;
  std::int64_t frac = 0;
  if (p < text.size() && text[p] == ':') {
    auto s = Digits(text, p + 1, 2);
    if (!s) return std::nullopt;
    ss = *s;
    p += 3;
    if (p < text.size() && text[p] == '.') {
      ++p;
      std::size_t start = p;
      // The first digit is worth 100000 µs, so ".5" is 500000. After six digits scale is 0 and
      // further digits are read but dropped.
      std::int64_t scale = 100'000;
      while (p < text.size() && IsDigit(text[p])) {
        if (scale > 0) {
          frac += (text[p] - '0') * scale;
          scale /= 10;
        }
        ++p;
      }
      if (p == start) return std::nullopt;
    }
  }
  // Second 60 is accepted and carries into the next minute.
  if (*hh > 23 || *mm > 59 || ss > 60) return std::nullopt;
  t = t + chr::hours(*hh) + chr::minutes(*mm) + chr::seconds(ss) + Time::Micros(frac);

  if (p < text.size() && text[p] == ' ') ++p;
  if (p == text.size()) return t;
  if (text[p] == 'Z' && p + 1 == text.size()) return t;
  if (text[p] != '+' && text[p] != '-') return std::nullopt;
  int sign = text[p] == '-' ? -1 : 1;
  ++p;
  auto oh = Digits(text, p, 2);
  if (!oh) return std::nullopt;
  p += 2;
  // Both +02:00 and +0200 are accepted, but +02 is not, as the minutes are required. 10:00+02:00
  // becomes 08:00 UTC.
  if (p < text.size() && text[p] == ':') ++p;
  auto om = Digits(text, p, 2);
  if (!om || p + 2 != text.size() || *oh > 23 || *om > 59) return std::nullopt;
  // A local time east of UTC is earlier in UTC.
  return t - (chr::hours(*oh) + chr::minutes(*om)) * sign;
}

std::string FormatTime(Time t) {
  Date d = t.UTCDate();
  // UTCDate rounds down, so this remainder is never negative, even before 1970.
  std::int64_t us = (t - Time(d)).count();
  std::int64_t secs = us / 1'000'000;
  std::int64_t frac = us % 1'000'000;
  std::string out = fmt::format("{} {:02}:{:02}:{:02}", FormatDate(d), secs / 3600, secs / 60 % 60, secs % 60);
  if (frac != 0) out += fmt::format(".{:06}", frac);
  return out;
}

}  // namespace kamvoral::model
