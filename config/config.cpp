/*
 * Fills the configuration from the environment and then from command-line flags, and converts
 * durations to and from text. Load starts from the defaults built into Config and replaces a value
 * only where a variable is usable. ParseFlags writes into the same Config, so when it runs after
 * Load a flag wins over the environment, and the usage text shows the environment's values as
 * defaults. Unusable variables are passed over silently, whereas an unusable flag ends parsing
 * with an error.
 */
#include "config/config.h"

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "internal/base/strings.h"

namespace kamvoral::config {

// Copies the text, since the pointer from getenv may stop being valid when the environment
// changes. A variable set to nothing gives "", not nullopt.
std::optional<std::string> ProcessEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Only these exact spellings count; "yes" or "tRUE" give nullopt, and the caller decides what that
// means.
std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// Adds up number-and-unit pairs in nanoseconds: "1h30m" is 3600e9 + 30 * 60e9 = 5.4e12, the same
// as "1.5h". One sign may stand in front and applies to the whole sum.
std::optional<Duration> ParseDuration(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s.front() == '-' || s.front() == '+') {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit; "5" fails below because its unit is empty.
  if (s == "0") return Duration(0);
  if (s.empty()) return std::nullopt;
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    std::string digits;
    bool any = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') digits += s[i++], any = true;
    if (i < s.size() && s[i] == '.') {
      digits += s[i++];
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') digits += s[i++], any = true;
    }
    // Digits on one side of the point are enough, as in ".5s" or "5.s", but a lone point is
    // refused.
    if (!any) return std::nullopt;
    s.remove_prefix(i);
    // The unit runs up to the next digit or point, which is what separates "1h" from "30m".
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) u++;
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    long double scale;
    if (unit == "ns") scale = 1;
    else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") scale = 1e3;
    else if (unit == "ms") scale = 1e6;
    else if (unit == "s") scale = 1e9;
    else if (unit == "m") scale = 60e9;
    else if (unit == "h") scale = 3600e9;
    else return std::nullopt;
    total += std::strtold(digits.c_str(), nullptr) * scale;
    // Tested after each pair and before rounding, because llroundl has no defined result for a
    // value outside its range. The sum never goes below 0, so an upper limit is enough.
    if (total > 9.2233720368547758e18L) return std::nullopt;
  }
  auto ns = static_cast<int64_t>(std::llroundl(total));
  return Duration(neg ? -ns : ns);
}

// Below one second a single unit is used, as in "1.5ms"; from there on hours, minutes and seconds.
// 5445.5 s split into 45.5 s, 90 % 60 = 30 min and 1 h, giving "1h30m45.5s".
std::string FormatDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  // Adding 1 before negating keeps the smallest int64_t from overflowing, as its positive
  // counterpart does not fit.
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  auto trim = [](std::string s) {
    // Zeros are cut only behind a decimal point, so "2.000" becomes "2" while a plain "10" would
    // stay whole.
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    return s;
  };
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + trim(fmt::format("{}.{:03d}", u / 1000, u % 1000)) + "µs";
  if (u < 1000000000) return sign + trim(fmt::format("{}.{:06d}", u / 1000000, u % 1000000)) + "ms";
  uint64_t secs = u / 1000000000, frac = u % 1000000000;
  std::string s = trim(fmt::format("{}.{:09d}", secs % 60, frac)) + "s";
  uint64_t mins = secs / 60;
  if (mins == 0) return sign + s;
  uint64_t hours = mins / 60;
  // Lower units stay even at zero once a higher one is shown: 2160 hours read "2160h0m0s".
  s = std::to_string(mins % 60) + "m" + s;
  if (hours == 0) return sign + s;
  return sign + std::to_string(hours) + "h" + s;
}

// An unset, empty or malformed variable gives def, without any message; the two functions below do
// the same.
int64_t GetEnvInt(const Getenv& env, const char* name, int64_t def) {
  auto v = env(name);
  if (!v || v->empty()) return def;
  auto n = str::ParseInt(*v);
  return n ? *n : def;
}

bool GetEnvBool(const Getenv& env, const char* name, bool def) {
  auto v = env(name);
  if (!v || v->empty()) return def;
  auto b = ParseBool(*v);
  return b ? *b : def;
}

Duration GetEnvDuration(const Getenv& env, const char* name, Duration def) {
  auto v = env(name);
  if (!v || v->empty()) return def;
  auto d = ParseDuration(*v);
  return d ? *d : def;
}

Config Load(const Getenv& env) {
  Config c;
  // The field's current value doubles as the fallback, so the defaults are kept in Config alone.
  c.Port = GetEnvInt(env, "PORT", c.Port);
  if (auto p = env("DB_PATH"); p && !p->empty()) c.DBPath = *p;
  c.OpenBrowser = GetEnvBool(env, "OPEN_BROWSER", c.OpenBrowser);
  c.DemoMode = GetEnvBool(env, "DEMO_MODE", c.DemoMode);
  c.DemoResetInterval = GetEnvDuration(env, "DEMO_RESET_INTERVAL", c.DemoResetInterval);
  c.EmailDailyCap = GetEnvInt(env, "EMAIL_DAILY_CAP", c.EmailDailyCap);
  c.EmailPerRecipientHour = GetEnvInt(env, "EMAIL_PER_RECIPIENT_HOURLY", c.EmailPerRecipientHour);
  c.EmailMinInterval = GetEnvDuration(env, "EMAIL_MIN_INTERVAL", c.EmailMinInterval);
  c.EmailLogRetentionDays = GetEnvInt(env, "EMAIL_LOG_RETENTION_DAYS", c.EmailLogRetentionDays);
  return c;
}

namespace {

enum class FlagKind { Bool, Int, String, Duration };

// The kind decides which type target is cast to: bool, int64_t, std::string or Duration. The two
// must agree for each entry, as the compiler cannot check a void pointer.
struct Flag {
  const char* name;
  FlagKind kind;
  const char* usage;
  void* target;
};

std::string QuoteDefault(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The usage text in the conventional layout: flags sorted by name, type word, default.
std::string Usage(const std::vector<Flag>& flags, const std::vector<std::string>& defaults) {
  // Takes defaults[i] as the text for flags[i], so both lists need the same length and order.
  std::string out = "Usage of kamvoral:\n";
  for (size_t i = 0; i < flags.size(); i++) {
    const Flag& f = flags[i];
    out += "  -";
    out += f.name;
    switch (f.kind) {
      case FlagKind::Int: out += " int"; break;
      case FlagKind::String: out += " string"; break;
      case FlagKind::Duration: out += " duration"; break;
      case FlagKind::Bool: break;
    }
    out += "\n    \t";
    out += f.usage;
    const std::string& d = defaults[i];
    // Defaults that amount to nothing are left out; the quoted pair is how QuoteDefault renders an
    // empty string.
    bool zero = d.empty() || d == "0" || d == "false" || d == "0s" || d == "\"\"";
    if (!zero) out += " (default " + d + ")";
    out += "\n";
  }
  return out;
}

std::string DefaultText(const Flag& f) {
  switch (f.kind) {
    case FlagKind::Bool: return *static_cast<bool*>(f.target) ? "true" : "false";
    case FlagKind::Int: return std::to_string(*static_cast<int64_t*>(f.target));
    case FlagKind::String: return QuoteDefault(*static_cast<std::string*>(f.target));
    case FlagKind::Duration: return FormatDuration(*static_cast<Duration*>(f.target));
  }
  return "";
}

}  // namespace

// Applies flags from left to right, so a repeated flag keeps its last value. On an error or a help
// request the flags before it have already been written to cfg.
FlagResult ParseFlags(Config& cfg, const std::vector<std::string>& args) {
  FlagResult r;
  // Sorted by name, as the usage lists them.
  std::vector<Flag> flags = {
      {"browser", FlagKind::Bool, "Auto-open browser on startup", &cfg.OpenBrowser},
      {"db", FlagKind::String, "Path to SQLite database file", &cfg.DBPath},
      {"demo", FlagKind::Bool, "Run as a public demo: banner + periodic reseed, no auth", &cfg.DemoMode},
      {"demo-interval", FlagKind::Duration, "How often the demo DB resets (e.g. 1h)", &cfg.DemoResetInterval},
      {"force", FlagKind::Bool, "Force seed even if data exists", &cfg.Force},
      {"port", FlagKind::Int, "HTTP port", &cfg.Port},
      {"seed", FlagKind::Bool, "Populate database with sample data", &cfg.Seed},
      {"version", FlagKind::Bool, "Show version and exit", &r.version},
  };
  std::vector<std::string> defaults;
  // Must happen before the loop below, which overwrites the very targets these texts are read
  // from.
  for (const Flag& f : flags) defaults.push_back(DefaultText(f));
  r.usage = Usage(flags, defaults);

  auto fail = [&](std::string msg) {
    r.kind = FlagResult::Error;
    r.message = std::move(msg);
    return r;
  };

  for (size_t i = 0; i < args.size(); i++) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // first non-flag argument ends the flags
    // One dash or two mean the same: "-port" and "--port" both give "port".
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--" ends the flags
    std::string_view body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail(fmt::format("bad flag syntax: {}", a));
    // "port=8080" splits at 4 into name "port" and value "8080". Without "=" the name is the whole
    // body, and "-db=" still counts as having a value, an empty one.
    size_t eq = body.find('=');
    std::string name(body.substr(0, eq));
    std::optional<std::string> value;
    if (eq != std::string_view::npos) value = std::string(body.substr(eq + 1));

    if (name == "h" || name == "help") {
      r.kind = FlagResult::Help;
      return r;
    }
    const Flag* f = nullptr;
    for (const Flag& cand : flags)
      if (name == cand.name) f = &cand;
    if (!f) return fail(fmt::format("flag provided but not defined: -{}", name));

    // A boolean never takes the next argument: in "-demo false" the flag is set to true, and
    // "false" then ends the flags.
    if (f->kind == FlagKind::Bool) {
      if (!value) {
        *static_cast<bool*>(f->target) = true;
        continue;
      }
      auto b = ParseBool(*value);
      if (!b) return fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, name));
      *static_cast<bool*>(f->target) = *b;
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return fail(fmt::format("flag needs an argument: -{}", name));
      // The next argument is taken as it is, even with a leading dash, so "-port -1" reads -1 as
      // the number.
      value = args[++i];
    }
    switch (f->kind) {
      case FlagKind::Int: {
        auto n = str::ParseInt(*value);
        if (!n) return fail(fmt::format("invalid value \"{}\" for flag -{}: parse error", *value, name));
        *static_cast<int64_t*>(f->target) = *n;
        break;
      }
      case FlagKind::String:
        *static_cast<std::string*>(f->target) = *value;
        break;
      case FlagKind::Duration: {
        auto d = ParseDuration(*value);
        if (!d) return fail(fmt::format("invalid value \"{}\" for flag -{}: parse error", *value, name));
        *static_cast<Duration*>(f->target) = *d;
        break;
      }
      case FlagKind::Bool: break;
    }
  }
  return r;
}

}  // namespace kamvoral::config
