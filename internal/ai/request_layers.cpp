/*
 * Reads AI and reminder settings for the active profile on each request and leaves them in the
 * request context, where later code picks them up. Both middlewares take a settings snapshot,
 * store their results and only then call next, so handlers behind them see the values. What is
 * missing from the context is read as a default: the standard horizon and no disabled reminder
 * kinds.
 */
#include "internal/ai/request_layers.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

#include "internal/ai/provider.h"

namespace kamvoral::ai {

namespace {

constexpr long long kDefaultMonthlyCap = 10;

struct ReminderHorizon {
  int days;
};
struct DisabledKinds {
  std::set<std::string> kinds;
};
void CacheKey(const ReminderHorizon& h, http::KeyWriter& w) { w.Add(static_cast<std::int64_t>(h.days)); }
void CacheKey(const DisabledKinds& d, http::KeyWriter& w) {
  // The count goes first, so that the number of kinds is part of the key as well as their names.
  w.Add(static_cast<std::int64_t>(d.kinds.size()));
  for (const auto& k : d.kinds) w.Add(std::string_view(k));
}

// No profile and a profile with an empty id both read the settings of "default".
std::string ProfileIDOf(const model::Profile* p) {
  return p && !p->ID.empty() ? p->ID : std::string("default");
}

int ClampToInt(long long v) {
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// cap − used without overflow, never below 0.
int Remaining(long long cap, long long used) {
  long long left = 0;
  // The difference overflows upwards only if used is negative, and downwards only if it is
  // positive. An ordinary excess, such as cap 10 and used 12, gives −2 and is raised to 0 below.
  if (__builtin_sub_overflow(cap, used, &left)) left = used < 0 ? LLONG_MAX : 0;
  return ClampToInt(std::max(0LL, left));
}

}  // namespace

http::Middleware aiStateMiddleware(std::shared_ptr<db::DB> db, ActiveProfileFn profile) {
  return [snapshots = settings::SharedSnapshots(db), profile = std::move(profile)](
             http::Request& req, http::Response& res, const http::Handler& next) {
    const model::Profile* p = profile ? profile(req) : nullptr;
    const std::string pid = ProfileIDOf(p);
    State state;
    auto snap = snapshots->Get();
    // Stands in when the snapshot cannot be read, so the request goes on with the fallback values
    // below. It is declared outside the conditional because s refers to it.
    const settings::Snapshot empty;
    const settings::Snapshot& s = snap ? **snap : empty;
    // Cap and usage are the account's when the profile belongs to one.
    const bool account = p && p->AccountID && !p->AccountID->empty();
    auto count = [&](std::string_view key) {
      return account ? s.GetAccountInt(*p->AccountID, key) : s.GetInt(pid, key);
    };
    auto cap = count("ocr_monthly_cap");
    auto used = count(settings::OCRUsageKey());
    state.ScansRemaining = Remaining(cap ? *cap : kDefaultMonthlyCap, used ? *used : 0);
    state.Enabled = s.GetWithDefault(pid, "ai_enabled", "true") == "true";
    state.KeyPresent = s.IsSet(pid, "ocr_api_key");
    state.Provider = Resolve(s.GetWithDefault(pid, "ocr_provider", ""));
    WithState(req.ctx, std::move(state));
    next(req, res);
  };
}

http::Middleware reminderPrefsMiddleware(std::shared_ptr<db::DB> db, ActiveProfileFn profile) {
  return [snapshots = settings::SharedSnapshots(db), profile = std::move(profile)](
             http::Request& req, http::Response& res, const http::Handler& next) {
    const std::string pid = ProfileIDOf(profile ? profile(req) : nullptr);
    // If the snapshot fails, nothing is stored and the request still goes on, with the defaults of
    // the FromCtx functions.
    if (auto snap = snapshots->Get()) {
      if (auto days = (*snap)->GetInt(pid, "reminder_horizon_days")) WithReminderHorizon(req.ctx, *days);
      WithDisabledReminderKinds(req.ctx, DisabledReminderKinds(**snap, pid));
    }
    next(req, res);
  };
}

void WithReminderHorizon(http::Context& ctx, long long days) {
  // Zero and negative values are not stored, so the default horizon applies to them.
  if (days > 0) ctx.Set<ReminderHorizon>(ReminderHorizon{ClampToInt(days)});
}

void WithDisabledReminderKinds(http::Context& ctx, std::set<std::string> kinds) {
  if (!kinds.empty()) ctx.Set<DisabledKinds>(DisabledKinds{std::move(kinds)});
}

namespace {
// Pairs the kind as reported with its settings key. Both overloads below loop over this table, so
// a new row reaches both.
constexpr std::pair<const char*, const char*> kReminderKinds[] = {
    {"mfk", "remind_mfk"}, {"service", "remind_service"}, {"payment", "remind_payment"}};
}  // namespace

std::set<std::string> DisabledReminderKinds(const settings::Reader& reader) {
  std::set<std::string> off;
  for (const auto& [kind, key] : kReminderKinds) {
    // Only the exact text "false" switches a kind off; a missing or different value leaves it on.
    if (reader.GetWithDefault(key, "true") == "false") off.insert(kind);
  }
  return off;
}

std::set<std::string> DisabledReminderKinds(const settings::Snapshot& snapshot, std::string_view profile_id) {
  std::set<std::string> off;
  for (const auto& [kind, key] : kReminderKinds) {
    if (snapshot.GetWithDefault(profile_id, key, "true") == "false") off.insert(kind);
  }
  return off;
}

int ReminderHorizonFromCtx(const http::Context& ctx) {
  const ReminderHorizon* h = ctx.Get<ReminderHorizon>();
  return h && h->days >= 1 ? h->days : kDefaultReminderHorizon;
}

std::set<std::string> DisabledReminderKindsFromCtx(const http::Context& ctx) {
  const DisabledKinds* k = ctx.Get<DisabledKinds>();
  return k ? k->kinds : std::set<std::string>{};
}

}  // namespace kamvoral::ai
