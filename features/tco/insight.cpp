/*
 * Serves a short text about one car and keeps it cached per car and locale. A view hashes the data
 * behind the text and compares that with the hash in the cached row. On a mismatch it shows the
 * old or a locally built text and, if AI is on, starts a background task that asks the model,
 * stores the answer and then publishes an event. The in-flight keys and the task count are shared
 * between threads and guarded by one mutex. At shutdown Stop must run before the database closes.
 */
#include "features/tco/insight.h"

#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "features/tco/ai_client.h"
#include "features/tco/insight_prompt.h"
#include "internal/auth/auth.h"
#include "internal/base/log.h"

namespace kamvoral::tco {

// ---- fingerprint ----

std::string insightFingerprint::Text() const {
  // Any change to the order, the number format or the leading tag changes the hash and so
  // invalidates the cached rows. Sums are cut to two decimals so that tiny floating-point
  // differences don't count as new data.
  return fmt::format("v1|{}|{}|{}|{}|{}|{}|{}|{}|{}|{:.2f}|{}|{}|{:.2f}|{}|{}|{}|{}|{}", Locale, Drivetrain, ModelYear,
                     NewPrice, CurrentKm, IsCollector ? "true" : "false", SellManual, DepMethod, EntriesCount,
                     EntriesSum, EntriesMaxCreated, ChargesCount, ChargesSum, DepYear1, DepAnnual, DepEVFactor,
                     ImputedRate, Currency);
}

// SHA-256 gives 32 bytes, hence 64 lower-case hex digits; the padding keeps a byte such as 0x0a as
// "0a".
std::string insightFingerprint::hash() const {
  const std::string text = Text();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

Result<insightFingerprint> buildFingerprint(db::DB& db, const settings::Reader& viewer, std::string_view locale,
                                            std::string_view currency, const model::Car& car) {
  insightFingerprint fp;
  // A setting that is absent enters as an empty text, so setting it later changes the hash.
  fp.DepYear1 = viewer.GetWithDefault("depreciation_year1_drop", "");
  fp.DepAnnual = viewer.GetWithDefault("depreciation_annual_rate", "");
  fp.DepEVFactor = viewer.GetWithDefault("depreciation_ev_factor", "");
  fp.ImputedRate = viewer.GetWithDefault("imputed_interest_rate", "");

  fp.Locale = std::string(locale);
  fp.Drivetrain = car.Drivetrain;
  fp.ModelYear = car.ModelYear;
  fp.IsCollector = car.IsCollectorVehicle;
  fp.DepMethod = car.DepreciationMethod;
  fp.Currency = std::string(currency);
  // A missing price stays an empty text and thus differs from a price of 0, which becomes "0.00".
  if (car.NewPrice) fp.NewPrice = fmt::format("{:.2f}", *car.NewPrice);
  if (car.EstimatedSellPrice) fp.SellManual = fmt::format("{:.2f}", *car.EstimatedSellPrice);
  if (car.CurrentKm) fp.CurrentKm = *car.CurrentKm;

  // An aggregate without GROUP BY returns one row even for a car without entries, and COALESCE
  // turns its NULLs into 0 and ''. The newest created_at catches an entry replaced by a later one
  // of the same amount, which leaves count and sum equal.
  auto entries = db.QueryRow(
      "SELECT COUNT(*), COALESCE(SUM(amount), 0), COALESCE(MAX(created_at), '') FROM entries WHERE car_id = ?",
      {car.ID});
  if (!entries) return Wrap("insight fingerprint: entries", entries.error());
  fp.EntriesCount = entries->Int(0);
  fp.EntriesSum = entries->Real(1);
  fp.EntriesMaxCreated = entries->Text(2);

  auto charges =
      db.QueryRow("SELECT COUNT(*), COALESCE(SUM(amount), 0) FROM recurring_charges WHERE car_id = ?", {car.ID});
  if (!charges) return Wrap("insight fingerprint: recurring charges", charges.error());
  fp.ChargesCount = charges->Int(0);
  fp.ChargesSum = charges->Real(1);
  return fp;
}

// ---- cache rows ----

Result<std::optional<carInsight>> getCarInsight(db::DB& db, std::string_view car_id, std::string_view locale) {
  auto row = db.QueryRow(
      "SELECT narrative, source, COALESCE(model, ''), input_hash, generated_at\n"
      "FROM car_insights WHERE car_id = ? AND locale = ?",
      {car_id, locale});
  if (!row) {
    // No row is a normal answer, an empty optional; other database errors are passed on.
    if (db::IsNoRows(row.error())) return std::optional<carInsight>();
    return tl::unexpected(row.error());
  }
  auto at = model::ParseTime(row->Text(4));
  if (!at) return Fail(fmt::format("car insight: generated_at \"{}\" is not a time", row->Text(4)));
  return std::optional<carInsight>(
      carInsight{row->Text(0), row->Text(1), row->Text(2), row->Text(3), *at});
}

// The time stored is the argument at; the GeneratedAt inside row is not used.
Status upsertCarInsight(db::DB& db, std::string_view car_id, std::string_view locale, model::Time at,
                        const carInsight& row) {
  // An empty model name is stored as NULL, and getCarInsight reads it back as an empty text.
  std::optional<std::string> model_name;
  if (!row.Model.empty()) model_name = row.Model;
  // Keeps one row per car and locale: a second write replaces all the other columns, so text, hash
  // and time belong together. The conflict clause needs a unique key on these two columns.
  auto res = db.Exec(
      "INSERT INTO car_insights (car_id, locale, input_hash, narrative, source, model, generated_at)\n"
      "VALUES (?, ?, ?, ?, ?, ?, ?)\n"
      "ON CONFLICT(car_id, locale) DO UPDATE SET\n"
      "  input_hash = excluded.input_hash,\n"
      "  narrative = excluded.narrative,\n"
      "  source = excluded.source,\n"
      "  model = excluded.model,\n"
      "  generated_at = excluded.generated_at",
      {car_id, locale, row.InputHash, row.Narrative, row.Source, model_name, model::FormatTime(at)});
  if (!res) return tl::unexpected(res.error());
  return Ok();
}

// ---- the service ----

std::shared_ptr<Insights> Insights::New(std::shared_ptr<db::DB> db, std::shared_ptr<eventbus::EventBus> bus,
                                        Clock now) {
  // The service must be owned by a shared_ptr, because Spawn and kickInsightRegen call
  // shared_from_this.
  return std::shared_ptr<Insights>(new Insights(std::move(db), std::move(bus), std::move(now)));
}

// db is copied for db_ and then moved into queries_. Members are initialised in the order of their
// declaration, so db_ has to be declared before queries_.
Insights::Insights(std::shared_ptr<db::DB> db, std::shared_ptr<eventbus::EventBus> bus, Clock now)
    : db_(db), bus_(std::move(bus)), queries_(std::move(db)), now_(std::move(now)) {}

// True only for the caller that inserts the key; later callers get false until Release. Checking
// and inserting under one lock keeps two requests from both winning.
bool Insights::TryClaim(const std::string& key) {
  std::lock_guard lock(mu_);
  return inflight_.insert(key).second;
}

void Insights::Release(const std::string& key) {
  std::lock_guard lock(mu_);
  inflight_.erase(key);
}

bool Insights::InFlight(const std::string& key) const {
  std::lock_guard lock(mu_);
  return inflight_.count(key) > 0;
}

std::size_t Insights::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

// Returns at once when no task runs, and false when the timeout passes with tasks still running.
bool Insights::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, timeout, [&] { return running_ == 0; });
}

// The stop is requested before waiting, so that no new task can start and running ones can notice
// the token. On false, detached tasks are still alive and may still use the database.
bool Insights::Stop(std::chrono::milliseconds grace) {
  stop_.request_stop();
  return WaitIdle(grace);
}

bool Insights::Spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    // The check and the count share one lock. A task that got past the check is therefore counted
    // before WaitIdle in Stop can look, and one that comes later sees the stop.
    if (stop_.stop_requested()) return false;
    ++running_;
  }
  try {
    // The task holds the service; the service never waits for it in its destructor.
    std::thread([self = shared_from_this(), fn = std::move(fn)]() mutable {
      // An exception leaving the task would end the process, as nothing on this thread catches it.
      fn();
      // Destroys what the task captured before the count drops, so that WaitIdle doesn't report
      // idle while those objects are still alive.
      fn = nullptr;
      std::lock_guard lock(self->mu_);
      --self->running_;
      self->idle_.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(mu_);
    --running_;
    idle_.notify_all();
    return false;
  }
  return true;
}

// ---- view ----

std::string insightProfileID(const http::Context& ctx) {
  std::string id = auth::ProfileIDFromCtx(ctx);
  return id.empty() ? std::string("default") : id;
}

std::optional<InsightView> liveFallbackView(const i18n::Localizer& loc, std::int64_t fleet_size,
                                            std::string_view locale, std::string_view currency,
                                            const CarAnalysis& a, model::Time now) {
  // Passes no charge sources and stores nothing, so the text is built anew on each call.
  const insightInput in = buildInsightInput({}, fleet_size, locale, currency, a, now);
  std::string text = heuristicNarrative(loc, in);
  if (text.empty()) return std::nullopt;
  return InsightView{.Narrative = std::move(text)};
}

// Gives nullopt when the section is another one, the car is not in the list or there is no text to
// show. It never waits for the model: a new text is only requested here and appears in a later
// view.
std::optional<InsightView> carInsightView(Insights& svc, const http::Context& ctx, std::string_view section,
                                          std::string_view car_id, const std::vector<CarAnalysis>& cars) {
  if (section != kInsightSection || car_id.empty()) return std::nullopt;
  const CarAnalysis* subject = nullptr;
  std::int64_t fleet_size = 0;
  for (const auto& a : cars) {
    if (a.Car.ID == car_id) subject = &a;
    // Only cars with a rank above 0 count towards the fleet size, while the subject itself may be
    // unranked.
    if (a.Rank > 0) ++fleet_size;
  }
  if (subject == nullptr) return std::nullopt;

  const std::string profile_id = insightProfileID(ctx);
  const settings::Store store(svc.DB(), profile_id);
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const std::string locale = loc.Locale();
  const std::string currency = store.Get("default_currency").value_or("CHF");
  const model::Time now = svc.Now();

  auto fp = buildFingerprint(*svc.DB(), store, locale, currency, subject->Car);
  // Without a hash there is no telling whether the cached row still fits, so neither the cache nor
  // the model is used.
  if (!fp) {
    log::Warn("insight: fingerprint failed; serving live fallback",
              {{"car", car_id}, {"err", fp.error().message}});
    return liveFallbackView(loc, fleet_size, locale, currency, *subject, now);
  }
  const std::string hash = fp->hash();
  std::optional<carInsight> cached;
  // A failed read is treated like a missing row, and the text is then built again.
  if (auto row = getCarInsight(*svc.DB(), car_id, locale); row) cached = std::move(*row);

  // Both are needed, the feature switch and a stored key. with_ai then marks the view and names
  // the provider; with AI off it returns the view unchanged.
  const bool ai_on = aiFeatureOn(store, kAIInsightKey) && !store.Get(kAIKeySetting).value_or("").empty();
  auto with_ai = [&](InsightView v) {
    if (ai_on) {
      v.AIOn = true;
      v.Provider = ai::Resolve(store.Get("ocr_provider").value_or(""));
    }
    return v;
  };
  const bool valid = cached && cached->InputHash == hash;

  // A model text that fits the data is shown even after AI has been switched off, but then without
  // the AI mark.
  if (valid && cached->Source == kInsightSourceLLM) return with_ai(InsightView{.Narrative = cached->Narrative});
  // With AI off the text is computed in the request itself and cached under the current hash. This
  // also replaces a model text whose hash no longer fits.
  if (!ai_on) {
    if (valid) return InsightView{.Narrative = cached->Narrative};
    const insightInput in = buildInsightInput({}, fleet_size, locale, currency, *subject, now);
    std::string text = heuristicNarrative(loc, in);
    if (text.empty()) return std::nullopt;
    // A failed write only means the text is computed again next time.
    (void)upsertCarInsight(*svc.DB(), car_id, locale, now,
                           carInsight{.Narrative = text, .Source = std::string(kInsightSourceHeuristic),
                                      .InputHash = hash});
    return InsightView{.Narrative = std::move(text)};
  }

  std::string text;
  // Here the cached text is either outdated or a local one for the current data. It is still
  // shown, so that the reader sees something while the model works.
  if (cached) {
    text = cached->Narrative;
  } else {
    text = heuristicNarrative(loc, buildInsightInput({}, fleet_size, locale, currency, *subject, now));
  }
  if (text.empty()) return std::nullopt;
  // Limits how often the model is asked: after each write, even of a fallback text, the next
  // attempt waits for the minimum interval, however often the data changes in between. Without a
  // row the attempt starts at once.
  const bool stale = !cached || now - cached->GeneratedAt >= kInsightMinInterval;
  if (stale) kickInsightRegen(svc, profile_id, std::string(car_id), locale, currency, hash);
  return with_ai(InsightView{.Narrative = std::move(text), .Updating = stale});
}

// ---- regeneration ----

void kickInsightRegen(Insights& svc, const std::string& profile_id, const std::string& car_id,
                      const std::string& locale, const std::string& currency, const std::string& hash) {
  // The key leaves out the profile, because the cached row is also per car and locale; two
  // profiles viewing the same car start one task.
  const std::string key = car_id + "|" + locale;
  if (!svc.TryClaim(key)) return;
  auto self = svc.shared_from_this();
  // Captures copies, since the task outlives this call and the references it was given.
  bool started = svc.Spawn([self, key, profile_id, car_id, locale, currency, hash] {
    // Releases the key on every way out of regenInsight, including its early returns. A key left
    // behind would block this car and locale for as long as the service lives.
    struct ReleaseKey {
      Insights& s;
      const std::string& k;
      ~ReleaseKey() { s.Release(k); }
    } release{*self, key};
    regenInsight(*self, profile_id, car_id, locale, currency, hash);
  });
  // The task body never ran, so its ReleaseKey didn't either, and the claim has to be given back
  // here.
  if (!started) svc.Release(key);
}

void bumpInsightUsage(const settings::UsageStore& store, model::Time now) {
  const std::chrono::system_clock::time_point at = now.ToSysTime();
  const std::string key = settings::InsightUsageKey(at);
  // A failed count is only logged, as the text has already been stored.
  if (auto n = store.Increment(key, 1); !n) {
    log::Debug("insight: usage counter bump failed", {{"err", n.error().message}});
  }
}

// Runs on the background thread and loads the car again instead of taking it from the view. The
// hash is the one the view computed: if the data has changed since, the next view finds a mismatch
// and treats the row as outdated.
void regenInsight(Insights& svc, const std::string& profile_id, const std::string& car_id,
                  const std::string& locale, const std::string& currency, const std::string& hash) {
  auto cars = svc.queries().ListCarsWithAnalysis(profile_id);
  if (!cars) {
    log::Warn("insight regen: list cars failed", {{"car", car_id}, {"err", cars.error().message}});
    return;
  }
  const CarAnalysis* subject = nullptr;
  std::int64_t fleet_size = 0;
  for (const auto& a : *cars) {
    if (a.Car.ID == car_id) subject = &a;
    if (a.Rank > 0) ++fleet_size;
  }
  if (subject == nullptr) return;  // no longer visible to the profile

  // If the sources can't be read, the text is made without them instead of being given up.
  std::vector<model::ChargeSource> sources = svc.queries().ListChargeSources(profile_id).value_or(
      std::vector<model::ChargeSource>{});
  const settings::Store store(svc.DB(), profile_id.empty() ? std::string_view("default") : profile_id);
  const std::string api_key = store.GetWithDefault(kAIKeySetting, "");

  const insightInput in = buildInsightInput(sources, fleet_size, locale, currency, *subject, svc.Now());
  const std::string_view hint = insightStructureHint(car_id);

  carInsight row{.InputHash = hash};
  auto narrative = generateNarrative(api_key, hint, in, TextCallOptions{.stop = svc.StopToken()});
  if (svc.StopToken().stop_requested()) return;  // shutting down: the database is about to close
  // The local text is stored under the same hash with a new time, so views have something to show
  // and the model is not asked again before the minimum interval has passed.
  if (!narrative) {
    log::Warn("insight regen: model call failed; caching deterministic fallback",
              {{"car", car_id}, {"err", narrative.error().message}});
    row.Narrative = heuristicNarrative(i18n::NewLocalizer(locale), in);
    row.Source = std::string(kInsightSourceHeuristic);
  } else {
    row.Narrative = std::move(*narrative);
    row.Source = std::string(kInsightSourceLLM);
    row.Model = std::string(kTextModel);
  }
  // Storing an empty text would make later views return nothing without trying again, because
  // carInsightView leaves before it starts a task.
  if (row.Narrative.empty()) return;

  // The clock is read again because the model call may have taken long; the interval counts from
  // the finished text.
  const model::Time now = svc.Now();
  if (auto st = upsertCarInsight(*svc.DB(), car_id, locale, now, row); !st) {
    log::Warn("insight regen: upsert failed", {{"car", car_id}, {"err", st.error().message}});
    return;
  }
  // Only a model answer that was stored counts as usage, not a fallback.
  if (row.Source == kInsightSourceLLM) bumpInsightUsage(store, now);
  // Published after the write, so that a listener reloading the view finds the new row. The bus
  // may be null.
  if (svc.Bus()) svc.Bus()->Publish(model::Event{.Type = std::string(kInsightUpdatedEvent), .CarID = car_id});
}

}  // namespace kamvoral::tco
