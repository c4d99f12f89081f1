// The process configuration: filled once from the environment, then overridden by flags.
// Everything a user changes at run time is a setting in the database, not part of this record.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kamvoral::config {

using Duration = std::chrono::nanoseconds;

struct Config {
  int64_t Port = 0;
  std::string DBPath = "kamvoral.db";
  bool Seed = false;
  bool Force = false;
  bool OpenBrowser = true;
  bool DemoMode = false;
  Duration DemoResetInterval = std::chrono::hours(1);
  int64_t EmailDailyCap = 5000;
  int64_t EmailPerRecipientHour = 10;
  Duration EmailMinInterval = std::chrono::milliseconds(100);
  int64_t EmailLogRetentionDays = 90;
};

// Reads an environment variable; tests inject their own.
using Getenv = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> ProcessEnv(const char* name);

// Fills a Config from the environment. Malformed values fall back to the default silently.
Config Load(const Getenv& env = ProcessEnv);

// The environment parsers: unset or empty gives the default, as does anything malformed.
int64_t GetEnvInt(const Getenv& env, const char* name, int64_t def);
bool GetEnvBool(const Getenv& env, const char* name, bool def);
Duration GetEnvDuration(const Getenv& env, const char* name, Duration def);

// Duration text as "1h30m", "1.5h", "100ms", "-2s", "0"; nullopt when malformed.
std::optional<Duration> ParseDuration(std::string_view s);
// The canonical text of a duration: "1h0m0s", "100ms", "0s".
std::string FormatDuration(Duration d);
// 1, t, T, TRUE, true, True / 0, f, F, FALSE, false, False.
std::optional<bool> ParseBool(std::string_view s);

// Outcome of parsing the command line.
struct FlagResult {
  enum Kind { Run, Help, Error } kind = Run;
  bool version = false;
  std::string usage;    // the usage text (for Help and Error)
  std::string message;  // the parse error (for Error), without the usage
};

// Binds the eight flags onto cfg (its current values are the defaults) and parses args (the
// arguments after the program name). Single or double dash; "-flag=value" or "-flag value";
// boolean flags only as "-flag" or "-flag=value".
FlagResult ParseFlags(Config& cfg, const std::vector<std::string>& args);

}  // namespace kamvoral::config
