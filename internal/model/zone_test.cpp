#include "internal/model/zone.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/model/date.h"

namespace kamvoral::model {
namespace {

using namespace std::chrono_literals;

// Sets TZ (absent: unset) for one test and puts the old value back.
class ScopedTZ {
 public:
  explicit ScopedTZ(std::optional<std::string> tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    Apply(tz);
  }
  ~ScopedTZ() { Apply(old_); }

 private:
  static void Apply(const std::optional<std::string>& tz) {
    if (tz) {
      setenv("TZ", tz->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  std::optional<std::string> old_;
};

Date LibcDay(std::int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  return Date::FromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::int64_t LibcMidnight(Date d) {
  std::tm tm{};
  tm.tm_year = d.Year() - 1900;
  tm.tm_mon = d.Month() - 1;
  tm.tm_mday = d.Day();
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

std::int64_t Secs(Time t) { return t.UnixMicros() / 1'000'000; }

// The zone rules read here give the C library's answers, for zone files, POSIX rules and the
// default zone, across two centuries (an odd stride meets every hour and minute of the day).
TEST(ZoneTest, LocalDaysAndMidnightsMatchTheCLibrary) {
  const std::optional<std::string> zones[] = {
      "Europe/Zurich",          // CET/CEST
      ":Europe/Zurich",         // the colon form
      "America/Sao_Paulo",      // clock changes at midnight in the past
      "Australia/Lord_Howe",    // half an hour of daylight saving
      "Asia/Kolkata",           // a half-hour offset
      "America/Santiago",       // southern hemisphere, changes at 24:00
      "UTC",
      "",                       // empty: UTC
      "CET-1CEST,M3.5.0,M10.5.0/3",
      "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",  // negative change times
      std::nullopt,             // unset: /etc/localtime
  };
  const std::int64_t from = Secs(Time(Date::FromCivil(1901, 1, 1)));
  const std::int64_t to = Secs(Time(Date::FromCivil(2100, 1, 1)));
  for (const auto& tz : zones) {
    SCOPED_TRACE(tz ? "TZ=" + *tz : "TZ unset");
    ScopedTZ scoped(tz);
    ASSERT_NE(zone::Current(), nullptr) << "rules not read, the C library would answer";
    int wrong = 0;
    for (std::int64_t s = from; s < to && wrong < 5; s += 3 * 3600 + 7 * 60 + 13) {
      const Date day = LocalDay(Time::FromUnixSeconds(s));
      if (day != LibcDay(s)) {
        ++wrong;
        ADD_FAILURE() << "LocalDay at " << s << ": " << FormatDate(day) << " vs " << FormatDate(LibcDay(s));
      }
    }
    for (Date d = Date::FromCivil(1901, 1, 1); d < Date::FromCivil(2100, 1, 1) && wrong < 5; d = d.AddDays(1)) {
      const std::int64_t got = Secs(LocalMidnight(d.Year(), d.Month(), d.Day()));
      if (got != LibcMidnight(d)) {
        ++wrong;
        ADD_FAILURE() << "LocalMidnight " << FormatDate(d) << ": " << got << " vs " << LibcMidnight(d);
      }
    }
  }
}

TEST(ZoneTest, ZurichAroundTheClockChanges) {
  ScopedTZ scoped(std::string("Europe/Zurich"));
  const Time spring(Date::FromCivil(2026, 3, 29));  // 02:00 CET becomes 03:00 CEST at 01:00 UTC
  const Time autumn(Date::FromCivil(2026, 10, 25));  // 03:00 CEST becomes 02:00 CET at 01:00 UTC
  struct Case {
    Time at;
    Date day;
  } cases[] = {
      {spring - 1h - 1us, Date::FromCivil(2026, 3, 28)},  // 23:59:59 CET
      {spring - 1h, Date::FromCivil(2026, 3, 29)},
      {spring + 22h - 1us, Date::FromCivil(2026, 3, 29)},  // 23:59:59 CEST
      {spring + 22h, Date::FromCivil(2026, 3, 30)},
      {autumn - 2h - 1us, Date::FromCivil(2026, 10, 24)},
      {autumn - 2h, Date::FromCivil(2026, 10, 25)},
      {autumn + 23h - 1us, Date::FromCivil(2026, 10, 25)},
      {autumn + 23h, Date::FromCivil(2026, 10, 26)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LocalDay(c.at), c.day) << FormatTime(c.at);
  }
  // The day of the spring change has 23 hours, the autumn one 25.
  EXPECT_EQ(LocalMidnight(2026, 3, 29), spring - 1h);
  EXPECT_EQ(LocalMidnight(2026, 3, 30) - LocalMidnight(2026, 3, 29), 23h);
  EXPECT_EQ(LocalMidnight(2026, 10, 26) - LocalMidnight(2026, 10, 25), 25h);
}

TEST(ZoneTest, AChangedTZIsHonouredAtOnce) {
  const Time noon = Time(Date::FromCivil(2026, 7, 1)) + 12h;
  {
    ScopedTZ scoped(std::string("Europe/Zurich"));
    EXPECT_EQ(LocalMidnight(2026, 7, 1), Time(Date::FromCivil(2026, 6, 30)) + 22h);
  }
  {
    ScopedTZ scoped(std::string("Pacific/Kiritimati"));  // UTC+14: noon UTC is already tomorrow
    EXPECT_EQ(LocalDay(noon), Date::FromCivil(2026, 7, 2));
  }
  {
    ScopedTZ scoped(std::string("America/New_York"));
    EXPECT_EQ(LocalMidnight(2026, 7, 1), Time(Date::FromCivil(2026, 7, 1)) + 4h);
  }
}

TEST(ZoneTest, RulesThatCannotBeReadAreLeftToTheCLibrary) {
  for (const char* tz : {"right/Europe/Zurich", "No/Such_Zone", "EST5EDT"}) {
    SCOPED_TRACE(tz);
    ScopedTZ scoped{std::string(tz)};
    if (zone::Current() != nullptr) continue;  // read here after all: compared above
    const Time t = Time(Date::FromCivil(2026, 7, 1)) + 3h;
    EXPECT_EQ(LocalDay(t), LibcDay(Secs(t)));
    EXPECT_EQ(Secs(LocalMidnight(2026, 7, 1)), LibcMidnight(Date::FromCivil(2026, 7, 1)));
  }
  EXPECT_FALSE(zone::Rules::FromTZif("not a zone file").has_value());
  EXPECT_FALSE(zone::Rules::FromPOSIX("CET-1CEST,M13.5.0,M10.5.0").has_value());
  EXPECT_FALSE(zone::Rules::FromPOSIX("X1").has_value());
}

}  // namespace
}  // namespace kamvoral::model
