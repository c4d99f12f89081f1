/*
 * Reads the AI switch and the key from the profile's settings, but the cap and the month's count
 * from a usage store that may belong to an account. checkScanGate ties the helpers together and
 * hands back the usage store with its figures, so the caller counts against the same store and
 * cap. The gate itself only reads; the counter moves in consumeOCR or incrementMonthlyUsage, under
 * the key of the moment they are called.
 */
#include "features/tco/scan/gate.h"

#include <algorithm>
#include <utility>

#include "features/tco/ai_client.h"
#include "internal/auth/auth.h"
#include "internal/i18n/localizer.h"
#include "internal/model/records.h"

namespace kamvoral::tco::scan {

settings::Store settingsForRequest(std::shared_ptr<db::DB> db, const http::Context& ctx) {
  std::string id = auth::ProfileIDFromCtx(ctx);
  return settings::New(std::move(db), id.empty() ? std::string("default") : id);
}

std::shared_ptr<const settings::UsageStore> usageStoreForRequest(std::shared_ptr<db::DB> db,
                                                                 const http::Context& ctx) {
  const model::Profile* p = auth::ProfileFromCtx(ctx);
  // A null account id and an empty one both lead to the profile's own store.
  if (p != nullptr && p->AccountID && !p->AccountID->empty()) {
    return std::make_shared<settings::AccountStore>(std::move(db), *p->AccountID);
  }
  return std::make_shared<settings::Store>(settingsForRequest(std::move(db), ctx));
}

std::string ocrKey(const settings::Store& store) { return store.GetWithDefault(kAIKeySetting, ""); }

long long effectiveOCRCap(const settings::UsageStore& usage) {
  auto cap = usage.GetInt(kOCRCapKey);
  return cap ? *cap : kDefaultOCRCap;
}

long long getMonthlyUsage(const settings::UsageStore& usage, std::chrono::system_clock::time_point now) {
  auto used = usage.GetInt(settings::OCRUsageKey(now));
  return used ? *used : 0;
}

Status incrementMonthlyUsage(const settings::UsageStore& usage, long long n,
                             std::chrono::system_clock::time_point now) {
  // Zero or a negative n still adds 1. No cap applies here, unlike in consumeOCR.
  auto r = usage.Increment(settings::OCRUsageKey(now), std::max(n, 1LL));
  if (!r) return tl::unexpected(r.error());
  return Ok();
}

Status consumeOCR(const settings::UsageStore& usage, long long cap, long long pages,
                  std::chrono::system_clock::time_point now) {
  auto r = usage.IncrementUpTo(settings::OCRUsageKey(now), std::max(pages, 1LL), cap);
  if (!r) return tl::unexpected(r.error());
  return Ok();
}

std::string ocrQuotaMsg(const http::Context& ctx, long long used, long long cap) {
  return i18n::Tf(ctx, kErrCapReached, {{"Used", used}, {"Cap", cap}});
}

ScanGate checkScanGate(std::shared_ptr<db::DB> db, const http::Context& ctx, std::string_view feature_key,
                       std::chrono::system_clock::time_point now) {
  ScanGate gate;
  // db is copied here, not moved, because the usage store below still needs it.
  const settings::Store store = settingsForRequest(db, ctx);
  if (!aiFeatureOn(store, feature_key)) {
    // Usage stays null on this refusal and the next, so it may be dereferenced only after both
    // checks have passed.
    gate.Refusal = kErrAIDisabled;
    return gate;
  }
  gate.APIKey = ocrKey(store);
  if (gate.APIKey.empty()) {
    gate.Refusal = kErrNoKey;
    return gate;
  }
  gate.Usage = usageStoreForRequest(std::move(db), ctx);
  gate.Cap = effectiveOCRCap(*gate.Usage);
  gate.Used = getMonthlyUsage(*gate.Usage, now);
  // With a cap of 10, a count of 9 still lets a scan of several pages start, while 10 refuses it.
  if (gate.Used >= gate.Cap) gate.Refusal = kErrCapReached;
  return gate;
}

std::string gateRefusalText(const http::Context& ctx, const ScanGate& gate) {
  // Only this refusal needs Used and Cap, which are filled whenever it is set.
  if (gate.Refusal == kErrCapReached) return ocrQuotaMsg(ctx, gate.Used, gate.Cap);
  return i18n::T(ctx, gate.Refusal);
}

}  // namespace kamvoral::tco::scan
