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

std::string ProfileIDOf(const model::Profile* p) {
  return p && !p->ID.empty() ? p->ID : std::string("default");
}

int ClampToInt(long long v) {
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// cap − used without overflow, never below 0.
int Remaining(long long cap, long long used) {
  long long left = 0;
  if (__builtin_sub_overflow(cap, used, &left)) left = used < 0 ? LLONG_MAX : 0;
  return ClampToInt(std::max(0LL, left));
}

}  // namespace

http::Middleware aiStateMiddleware(std::shared_ptr<db::DB> db, ActiveProfileFn profile) {
  return [db = std::move(db), profile = std::move(profile)](
             http::Request& req, http::Response& res, const http::Handler& next) {
    const model::Profile* p = profile ? profile(req) : nullptr;
    settings::Store store = settings::New(db, ProfileIDOf(p));
    std::optional<settings::AccountStore> account;
    if (p && p->AccountID && !p->AccountID->empty()) {
      account.emplace(settings::NewAccountStore(db, *p->AccountID));
    }
    const settings::UsageStore& usage =
        account ? static_cast<const settings::UsageStore&>(*account) : store;

    auto cap = usage.GetInt("ocr_monthly_cap");
    auto used = usage.GetInt(settings::OCRUsageKey());
    State state;
    state.ScansRemaining = Remaining(cap ? *cap : kDefaultMonthlyCap, used ? *used : 0);
    state.Enabled = store.GetWithDefault("ai_enabled", "true") == "true";
    state.KeyPresent = !store.GetWithDefault("ocr_api_key", "").empty();
    state.Provider = Resolve(store.GetWithDefault("ocr_provider", ""));
    WithState(req.ctx, std::move(state));
    next(req, res);
  };
}

http::Middleware reminderPrefsMiddleware(std::shared_ptr<db::DB> db, ActiveProfileFn profile) {
  return [db = std::move(db), profile = std::move(profile)](
             http::Request& req, http::Response& res, const http::Handler& next) {
    settings::Store store = settings::New(db, ProfileIDOf(profile ? profile(req) : nullptr));
    if (auto days = store.GetInt("reminder_horizon_days")) WithReminderHorizon(req.ctx, *days);
    WithDisabledReminderKinds(req.ctx, DisabledReminderKinds(store));
    next(req, res);
  };
}

void WithReminderHorizon(http::Context& ctx, long long days) {
  if (days > 0) ctx.Set<ReminderHorizon>(ReminderHorizon{ClampToInt(days)});
}

void WithDisabledReminderKinds(http::Context& ctx, std::set<std::string> kinds) {
  if (!kinds.empty()) ctx.Set<DisabledKinds>(DisabledKinds{std::move(kinds)});
}

std::set<std::string> DisabledReminderKinds(const settings::Reader& reader) {
  static constexpr std::pair<const char*, const char*> kKinds[] = {
      {"mfk", "remind_mfk"}, {"service", "remind_service"}, {"payment", "remind_payment"}};
  std::set<std::string> off;
  for (const auto& [kind, key] : kKinds) {
    if (reader.GetWithDefault(key, "true") == "false") off.insert(kind);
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
