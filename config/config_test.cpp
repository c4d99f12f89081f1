/*
 * Checks how a Config gets its values: defaults first, then an injected environment, then
 * command-line flags written over the same record. Load runs against a map instead of the process
 * environment, so the cases do not depend on the machine they run on. Duration text is checked in
 * both directions, and the flag cases fix the precedence, the accepted spellings and the exact
 * error and usage text.
 */
#include "config/config.h"

#include <map>

#include <gtest/gtest.h>

namespace kamvoral::config {
namespace {

// The map is captured by value, so the returned reader outlives the argument. A missing name gives
// nullopt while a name set to "" gives an empty string, which keeps unset and empty apart.
Getenv Env(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Config, EnvironmentFallsBackSilently) {
  Config d = Load(Env({}));
  EXPECT_EQ(d.Port, 0);
  EXPECT_EQ(d.DBPath, "kamvoral.db");
  EXPECT_TRUE(d.OpenBrowser);
  EXPECT_EQ(d.DemoResetInterval, std::chrono::hours(1));
  EXPECT_EQ(d.EmailMinInterval, std::chrono::milliseconds(100));

  // Each row sets one variable and looks at one field. A malformed value must leave the default:
  // "no" is not a boolean spelling, so OpenBrowser stays true, and "30" has no unit, so the
  // interval stays at one hour. The twenty-digit PORT does not fit int64_t and gives 0, not a
  // clamped number.
  struct {
    std::map<std::string, std::string> env;
    std::function<bool(const Config&)> check;
    const char* what;
  } cases[] = {
      {{{"PORT", "abc"}}, [](const Config& c) { return c.Port == 0; }, "PORT=abc"},
      {{{"PORT", " 8080"}}, [](const Config& c) { return c.Port == 0; }, "PORT with space"},
      {{{"PORT", "8080"}}, [](const Config& c) { return c.Port == 8080; }, "PORT=8080"},
      {{{"PORT", "99999999999999999999"}}, [](const Config& c) { return c.Port == 0; }, "overflow"},
      {{{"OPEN_BROWSER", "no"}}, [](const Config& c) { return c.OpenBrowser; }, "OPEN_BROWSER=no"},
      {{{"OPEN_BROWSER", "0"}}, [](const Config& c) { return !c.OpenBrowser; }, "OPEN_BROWSER=0"},
      {{{"DEMO_MODE", "True"}}, [](const Config& c) { return c.DemoMode; }, "DEMO_MODE=True"},
      {{{"DEMO_RESET_INTERVAL", "30"}},
       [](const Config& c) { return c.DemoResetInterval == std::chrono::hours(1); }, "no unit"},
      {{{"DEMO_RESET_INTERVAL", "30m"}},
       [](const Config& c) { return c.DemoResetInterval == std::chrono::minutes(30); }, "30m"},
      {{{"DB_PATH", ""}}, [](const Config& c) { return c.DBPath == "kamvoral.db"; }, "empty DB_PATH"},
      {{{"DB_PATH", "/x/y.db"}}, [](const Config& c) { return c.DBPath == "/x/y.db"; }, "DB_PATH"},
      {{{"EMAIL_MIN_INTERVAL", "250µs"}},
       [](const Config& c) { return c.EmailMinInterval == std::chrono::microseconds(250); }, "µs"},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.check(Load(Env(c.env)))) << c.what;
}

TEST(Config, Durations) {
  // Zero needs no unit, but "30" without one is refused. Both 1h30m and 1.5h come to 90 minutes.
  struct {
    const char* in;
    std::optional<Duration> want;
  } cases[] = {
      {"1h30m", std::chrono::minutes(90)}, {"1.5h", std::chrono::minutes(90)},
      {"100ms", std::chrono::milliseconds(100)}, {"0", Duration(0)},
      {"-2s", std::chrono::seconds(-2)}, {"3us", std::chrono::microseconds(3)},
      {"30", std::nullopt}, {"h", std::nullopt}, {"1d", std::nullopt}, {"", std::nullopt},
      {".5s", std::chrono::milliseconds(500)}, {"1h 2m", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDuration(c.in), c.want) << c.in;
  EXPECT_EQ(FormatDuration(std::chrono::hours(1)), "1h0m0s");
  EXPECT_EQ(FormatDuration(std::chrono::milliseconds(100)), "100ms");
  EXPECT_EQ(FormatDuration(std::chrono::milliseconds(1500)), "1.5s");
  EXPECT_EQ(FormatDuration(Duration(0)), "0s");
}

TEST(Config, Flags) {
  // The environment gives 8080 and the flag then replaces it with 9090, because ParseFlags writes
  // onto the record that Load filled.
  Config c = Load(Env({{"PORT", "8080"}}));
  auto r = ParseFlags(c, {"-port", "9090", "-seed", "--browser=false", "-db=/tmp/k.db", "-demo-interval", "5m"});
  ASSERT_EQ(r.kind, FlagResult::Run) << r.message;
  EXPECT_EQ(c.Port, 9090);
  EXPECT_TRUE(c.Seed);
  EXPECT_FALSE(c.OpenBrowser);
  EXPECT_EQ(c.DBPath, "/tmp/k.db");
  EXPECT_EQ(c.DemoResetInterval, std::chrono::minutes(5));
  EXPECT_FALSE(r.version);

  Config d;
  EXPECT_TRUE(ParseFlags(d, {"-version"}).version);
  EXPECT_EQ(ParseFlags(d, {"-h"}).kind, FlagResult::Help);
  EXPECT_EQ(ParseFlags(d, {"--help"}).kind, FlagResult::Help);
  auto bad = ParseFlags(d, {"-nosuch"});
  EXPECT_EQ(bad.kind, FlagResult::Error);
  EXPECT_EQ(bad.message, "flag provided but not defined: -nosuch");
  // The default shown in the usage is the Config's current value in FormatDuration's form, so one
  // hour reads 1h0m0s.
  EXPECT_NE(bad.usage.find("  -demo-interval duration\n    \tHow often the demo DB resets (e.g. 1h) (default 1h0m0s)\n"),
            std::string::npos) << bad.usage;
  EXPECT_NE(bad.usage.find("  -db string\n    \tPath to SQLite database file (default \"kamvoral.db\")\n"),
            std::string::npos);
  EXPECT_EQ(ParseFlags(d, {"-port", "x"}).kind, FlagResult::Error);
  EXPECT_EQ(ParseFlags(d, {"-port"}).kind, FlagResult::Error);
  EXPECT_EQ(ParseFlags(d, {"-seed=maybe"}).kind, FlagResult::Error);
}

}  // namespace
}  // namespace kamvoral::config
