// The insight narrative of the vehicle detail page: served from the cache table car_insights
// while the vehicle's inputs are unchanged, the rule-based text when the AI narrative is switched
// off, and otherwise the best text at hand while a background task asks the AI service for a new
// one, stores it and announces it with the event car.insight.updated (every open tab then
// re-renders and finds the new text in the cache).
//
// A view never waits for the AI service and never fails: it costs two aggregate queries, one
// primary-key read and a few settings reads. At most one regeneration per vehicle and language
// runs at a time, across all profiles and tabs.
//
//   auto insights = tco::Insights::New(db, bus);            // held by the vehicle feature
//   auto view = tco::carInsightView(*insights, req.ctx, "fahrzeug-detail", car_id, cars);
//   ...
//   insights->Stop(std::chrono::seconds(5));                 // at shutdown, before the database closes
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "features/tco/analysis.h"
#include "features/tco/insight_input.h"
#include "features/tco/queries.h"
#include "internal/ai/provider.h"
#include "internal/base/result.h"
#include "internal/db/db.h"
#include "internal/eventbus/eventbus.h"
#include "internal/http/context.h"
#include "internal/i18n/localizer.h"
#include "internal/model/date.h"
#include "internal/settings/settings.h"

namespace kamvoral::tco {

// The page section that shows an insight.
inline constexpr std::string_view kInsightSection = "fahrzeug-detail";
inline constexpr std::string_view kInsightUpdatedEvent = "car.insight.updated";
inline constexpr std::string_view kInsightSourceLLM = "llm";
inline constexpr std::string_view kInsightSourceHeuristic = "heuristic";
// A cached text younger than this is not replaced by a new AI text yet.
inline constexpr std::chrono::minutes kInsightMinInterval{5};

// One cached narrative (a row of car_insights).
struct carInsight {
  std::string Narrative;
  std::string Source;     // llm or heuristic
  std::string Model;      // the AI model, or empty (NULL)
  std::string InputHash;  // the fingerprint hash the text was made for
  model::Time GeneratedAt;
};

// What a cached text depends on. Any change of a field gives another hash.
struct insightFingerprint {
  std::string Locale;
  std::string Drivetrain;
  int ModelYear = 0;
  std::string NewPrice;    // two decimals, empty when none
  std::int64_t CurrentKm = 0;
  bool IsCollector = false;
  std::string SellManual;  // two decimals, empty when none
  std::string DepMethod;
  std::int64_t EntriesCount = 0;
  double EntriesSum = 0;
  std::string EntriesMaxCreated;
  std::int64_t ChargesCount = 0;
  double ChargesSum = 0;
  std::string DepYear1;
  std::string DepAnnual;
  std::string DepEVFactor;
  std::string ImputedRate;
  std::string Currency;

  // "v1|" and the 18 fields joined by "|".
  std::string Text() const;
  // SHA-256 of Text() as 64 lower-case hexadecimal digits.
  std::string hash() const;
};

// What the vehicle detail page shows.
struct InsightView {
  std::string Narrative;
  bool Updating = false;  // a new AI text is being made
  bool AIOn = false;      // the AI narrative is on and a key is stored: the page shows the AI notice
  ai::Provider Provider;  // set only when AIOn
};

// The vehicle feature's insight service: the shared database, the event bus, the read model,
// the set of running regenerations and the clock. Create it with New; regenerations keep it
// alive until they end.
class Insights : public std::enable_shared_from_this<Insights> {
 public:
  using Clock = std::function<model::Time()>;

  // now: the clock; nullptr reads the system clock. bus may be nullptr (nothing is announced).
  static std::shared_ptr<Insights> New(std::shared_ptr<db::DB> db, std::shared_ptr<eventbus::EventBus> bus,
                                       Clock now = nullptr);

  const std::shared_ptr<db::DB>& DB() const { return db_; }
  const std::shared_ptr<eventbus::EventBus>& Bus() const { return bus_; }
  const Queries& queries() const { return queries_; }
  model::Time Now() const { return now_ ? now_() : model::Now(); }

  // The in-flight set: the key car id + "|" + locale is claimed unless it is already there
  // (check and claim are one step); Release drops it.
  bool TryClaim(const std::string& key);
  void Release(const std::string& key);
  bool InFlight(const std::string& key) const;

  // Regenerations started and not yet ended.
  std::size_t Running() const;
  // Waits until no regeneration runs; false when the time ran out first.
  bool WaitIdle(std::chrono::milliseconds timeout) const;
  // Asks running AI calls to give up, starts no new regeneration, and waits for the running ones
  // to end (at most grace). Call before the database is closed.
  bool Stop(std::chrono::milliseconds grace);
  std::stop_token StopToken() const { return stop_.get_token(); }

  // Starts fn on a task of its own, counted in Running(); false when the service is stopping or
  // no task could be started.
  bool Spawn(std::function<void()> fn);

 private:
  Insights(std::shared_ptr<db::DB> db, std::shared_ptr<eventbus::EventBus> bus, Clock now);

  std::shared_ptr<db::DB> db_;
  std::shared_ptr<eventbus::EventBus> bus_;
  Queries queries_;
  Clock now_;
  std::stop_source stop_;

  mutable std::mutex mu_;
  mutable std::condition_variable idle_;
  std::unordered_set<std::string> inflight_;
  std::size_t running_ = 0;
};

// The narrative of the vehicle car_id on the page section, from the page's list of the viewer's
// vehicles; none outside the vehicle detail section, for a vehicle not in the list, and for a
// vehicle without any cost driver. The context carries the viewer's profile and localizer.
std::optional<InsightView> carInsightView(Insights& svc, const http::Context& ctx, std::string_view section,
                                          std::string_view car_id, const std::vector<CarAnalysis>& cars);

// Only the rule-based narrative, computed now and stored nowhere; none when it is empty.
std::optional<InsightView> liveFallbackView(const i18n::Localizer& loc, std::int64_t fleet_size,
                                            std::string_view locale, std::string_view currency,
                                            const CarAnalysis& a, model::Time now);

// Starts the regeneration of (car id, locale) unless one is running already.
void kickInsightRegen(Insights& svc, const std::string& profile_id, const std::string& car_id,
                      const std::string& locale, const std::string& currency, const std::string& hash);

// The background work: a new AI narrative (or, when that fails, the rule-based text) stored with
// the hash handed in, the month's insight usage counted for an AI text, and the event published.
// Every failure is logged and ends the task.
void regenInsight(Insights& svc, const std::string& profile_id, const std::string& car_id,
                  const std::string& locale, const std::string& currency, const std::string& hash);

// Adds one to this month's insight usage counter, in one statement; a failure is only logged.
void bumpInsightUsage(const settings::UsageStore& store, model::Time now);

// The id of the request's profile, or "default" when the context holds none.
std::string insightProfileID(const http::Context& ctx);

// The cached row of (car id, locale); none without one.
Result<std::optional<carInsight>> getCarInsight(db::DB& db, std::string_view car_id, std::string_view locale);
// Inserts or replaces the row of (car id, locale), stamped with `at`.
Status upsertCarInsight(db::DB& db, std::string_view car_id, std::string_view locale, model::Time at,
                        const carInsight& row);

// The fingerprint of a vehicle for a viewer: the vehicle's own fields, two aggregates of its
// journal and charges, and four of the viewer's analysis settings.
Result<insightFingerprint> buildFingerprint(db::DB& db, const settings::Reader& viewer, std::string_view locale,
                                            std::string_view currency, const model::Car& car);

}  // namespace kamvoral::tco
