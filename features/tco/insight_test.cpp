/*
 * Checks the cost narrative from its input fingerprint to the stored row, the usage counter, the
 * event and the log. Most tests change settings or journal data, call View, and then compare what
 * the view shows with what Row reads from the database. A view may start a regeneration in the
 * background against the fake AI service, so replies are scripted before the view, and Regenerated
 * is called before results are read. Time moves only through Advance, which lets the tests land on
 * either side of the five-minute limit.
 */
#include "features/tco/insight.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/tco/ai_client.h"
#include "features/tco/insight_prompt.h"
#include "features/tco/test_fixture.h"
#include "internal/auth/auth.h"
#include "internal/base/log.h"
#include "tests/fakes/fake_ai.h"

namespace kamvoral::tco {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Has to be a distinctive text, because one test searches the whole log output for it.
constexpr std::string_view kKey = "sk-live-9d2e77c4";
constexpr std::string_view kChat = "/v1/chat/completions";

// Pins the exact text, since any change of format alters the hash and stored rows would no longer
// match their inputs. Sums carry two decimals (21450.5 becomes 21450.50), and an empty field keeps
// its place between the separators, as in "false||degressive", so values can't shift into a
// neighbouring field.
TEST(InsightFingerprint, TextAndHashOfAllEighteenFields) {
  insightFingerprint fp{.Locale = "de",
                        .Drivetrain = "benzin",
                        .ModelYear = 2019,
                        .NewPrice = "45000.00",
                        .CurrentKm = 82000,
                        .IsCollector = false,
                        .SellManual = "",
                        .DepMethod = "degressive",
                        .EntriesCount = 3,
                        .EntriesSum = 21450.5,
                        .EntriesMaxCreated = "2024-05-01 10:00:00",
                        .ChargesCount = 2,
                        .ChargesSum = 1400,
                        .DepYear1 = "0.2",
                        .DepAnnual = "",
                        .DepEVFactor = "0.4",
                        .ImputedRate = "0.03",
                        .Currency = "CHF"};
  EXPECT_EQ(fp.Text(),
            "v1|de|benzin|2019|45000.00|82000|false||degressive|3|21450.50|2024-05-01 10:00:00|2|1400.00|0.2||0.4|0.03|CHF");
  EXPECT_EQ(fp.hash(), "fe62b92787a00167dc6eae0e48835453a2fb2e73d64d1f561c1db85ba733c6ef");
  // Changing a single field must be enough to change the hash.
  fp.IsCollector = true;
  EXPECT_NE(fp.hash(), "fe62b92787a00167dc6eae0e48835453a2fb2e73d64d1f561c1db85ba733c6ef");
}

// A petrol car bought for 20000 on a migrated database, the fake AI service, an event bus with one
// listening tab, and a clock the test moves.
class InsightTest : public testing::Fixture {
 protected:
  // The base set-up comes first because Car and Entry write to the database. The tab subscribes
  // before the service exists, so Events can't miss an early announcement.
  void SetUp() override {
    Fixture::SetUp();
    Car("c1");
    Entry({"e1", "c1", "2022-03-01", "buy", 20000, 1000});
    bus_ = std::make_shared<eventbus::EventBus>();
    tab_ = bus_->Subscribe(std::stop_token{}, "tab-1");
    // The service reads the clock through this lambda on each call, so Advance also affects a
    // service that is already running. The lambda captures the fixture, which must therefore
    // outlive the service's work.
    svc_ = Insights::New(Handle(), bus_, [this] { return model::Time::FromUnixMicros(now_us_.load()); });
  }
  // Held replies are released first, as a regeneration still waiting for one could otherwise use
  // up the time given to Stop.
  void TearDown() override {
    ai_.Release();
    EXPECT_TRUE(svc_->Stop(std::chrono::seconds(10)));
  }

  settings::Store Default() { return settings::Store(Handle(), "default"); }
  void AIKey() { ASSERT_TRUE(Default().Set(kAIKeySetting, kKey)); }
  void Advance(std::chrono::seconds s) { now_us_ += std::chrono::duration_cast<std::chrono::microseconds>(s).count(); }
  model::Time Now() const { return model::Time::FromUnixMicros(now_us_.load()); }

  // Reads the car list and builds the language context anew on each call, so data written just
  // before are seen. With AI on, the call can start a regeneration; an empty result means that the
  // page shows no insight.
  std::optional<InsightView> View(std::string_view lang = "de", std::string_view car = "c1",
                                  std::string_view section = kInsightSection) {
    http::Context ctx;
    i18n::WithLocalizer(ctx, i18n::NewLocalizer(lang));
    auto cars = Queries(Handle()).ListCarsWithAnalysis("default");
    EXPECT_TRUE(cars) << cars.error().message;
    return carInsightView(*svc_, ctx, section, car, *cars);
  }

  // Reads the table directly and so, unlike View, never starts a regeneration. A failed query
  // fails the test, while a missing row is just an empty result.
  std::optional<carInsight> Row(std::string_view locale = "de") {
    auto row = getCarInsight(DB(), "c1", locale);
    EXPECT_TRUE(row) << row.error().message;
    return row ? *row : std::nullopt;
  }

  // The hash a view of c1 computes now.
  std::string Hash(std::string_view locale = "de") {
    auto car = Queries(Handle()).getCar("c1");
    // The currency is part of the fingerprint, so "CHF" must equal the one the view uses, or no
    // stored InputHash would match.
    auto fp = buildFingerprint(DB(), Default(), locale, "CHF", *car);
    EXPECT_TRUE(fp) << fp.error().message;
    return fp->hash();
  }

  // The counter's key is derived from the test's clock, so moving the clock can select another
  // counter. As long as nothing has been counted, the result is an error and not 0.
  Result<long long> Usage() { return Default().GetInt(settings::InsightUsageKey(Now().ToSysTime())); }

  // Drains the tab without waiting: a second call returns only later events, and a regeneration
  // must have finished before its event can be expected here.
  std::vector<model::Event> Events() {
    std::vector<model::Event> out;
    while (auto e = tab_->TryReceive()) out.push_back(*e);
    return out;
  }

  // Replies marked Held must be released before this call, or the wait runs into its limit.
  void Regenerated() { ASSERT_TRUE(svc_->WaitIdle(std::chrono::seconds(10))); }

  // Members are destroyed in reverse order, so the service goes first, while the clock, the bus
  // and the fake AI still exist. env_ must follow ai_ because its initialiser calls it.
  fakes::FakeAI ai_;
  std::unique_ptr<fakes::FakeAI::EnvOverride> env_ = ai_.UseAsAIService();
  std::shared_ptr<eventbus::EventBus> bus_;
  std::shared_ptr<eventbus::Channel> tab_;
  // Atomic because background work may read the clock while the test moves it.
  std::atomic<std::int64_t> now_us_{model::Time(model::Date::FromCivil(2026, 3, 2)).UnixMicros()};
  std::shared_ptr<Insights> svc_;
};

TEST_F(InsightTest, OnlyTheDetailSectionOfAListedVehicleHasAnInsight) {
  EXPECT_FALSE(View("de", "c1", "fahrzeuge"));
  EXPECT_FALSE(View("de", "c1", "uebersicht"));
  EXPECT_FALSE(View("de", "elsewhere"));
  EXPECT_FALSE(View("de", ""));
  // The rejected views must not leave a row behind either.
  EXPECT_FALSE(Row());
}

TEST_F(InsightTest, CacheRowsRoundTripWithAnAbsentModelAsNull) {
  const model::Time at = model::Time::FromUnixSeconds(1767225600);
  ASSERT_TRUE(upsertCarInsight(DB(), "c1", "it", at, {.Narrative = "Testo", .Source = "heuristic", .InputHash = "h1"}));
  // A row without a model holds NULL in the column, not an empty string.
  EXPECT_EQ(DB().QueryRow("SELECT model IS NULL FROM car_insights WHERE locale = 'it'")->Int(0), 1);
  // The same car and locale again: the second write replaces text, source, model, hash and time
  // together instead of adding a row.
  ASSERT_TRUE(upsertCarInsight(DB(), "c1", "it", at + std::chrono::seconds(1),
                               {.Narrative = "Nuovo", .Source = "llm", .Model = "mistral-small-latest", .InputHash = "h2"}));
  auto row = Row("it");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Narrative, "Nuovo");
  EXPECT_EQ(row->Source, "llm");
  EXPECT_EQ(row->Model, "mistral-small-latest");
  EXPECT_EQ(row->InputHash, "h2");
  EXPECT_EQ(row->GeneratedAt, at + std::chrono::seconds(1));
  // The locale is part of the key, so the Italian row doesn't answer for German.
  EXPECT_FALSE(*getCarInsight(DB(), "c1", "de"));
}

TEST_F(InsightTest, FingerprintFollowsTheJournalChargesAndViewerSettings) {
  const std::string before = Hash();
  Entry({"e2", "c1", "2023-05-01", "werkstatt", 480.25, 9000});
  const std::string with_entry = Hash();
  // Each hash is compared with the one just before it, so every change has to show by itself and
  // can't hide behind an earlier one.
  EXPECT_NE(with_entry, before);
  Exec("INSERT INTO recurring_charges (id, car_id, category, amount, period) VALUES ('r1', 'c1', 'tax', 300, 'year')");
  const std::string with_charge = Hash();
  EXPECT_NE(with_charge, with_entry);
  ASSERT_TRUE(Default().Set("imputed_interest_rate", "0.05"));
  EXPECT_NE(Hash(), with_charge);
  EXPECT_NE(Hash("fr"), Hash("de"));

  auto car = Queries(Handle()).getCar("c1");
  // "EUR" differs from the currency in Hash, which shows that the value comes from the argument.
  auto fp = buildFingerprint(DB(), Default(), "de", "EUR", *car);
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->EntriesCount, 2);
  // The purchase from SetUp and the workshop entry: 20000 + 480.25 = 20480.25.
  EXPECT_DOUBLE_EQ(fp->EntriesSum, 20480.25);
  EXPECT_EQ(fp->ChargesCount, 1);
  EXPECT_DOUBLE_EQ(fp->ChargesSum, 300);
  EXPECT_EQ(fp->ImputedRate, "0.05");
  EXPECT_EQ(fp->Currency, "EUR");
  EXPECT_EQ(fp->NewPrice, "");
  EXPECT_EQ(fp->CurrentKm, 0);
}

TEST_F(InsightTest, WithAIOffTheRuleBasedTextIsStoredOnceAndReplacedWhenDataChange) {
  ASSERT_TRUE(Default().Set("ai_insight", "false"));
  AIKey();  // a key alone does not switch the narrative on

  auto first = View();
  ASSERT_TRUE(first);
  EXPECT_THAT(first->Narrative, StartsWith("Grösster Kostenblock: Wertverlust ("));
  EXPECT_FALSE(first->Updating);
  EXPECT_FALSE(first->AIOn);
  EXPECT_EQ(first->Provider.ID, "");
  auto row = Row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Source, "heuristic");
  EXPECT_EQ(row->Model, "");
  EXPECT_EQ(row->Narrative, first->Narrative);
  EXPECT_EQ(row->InputHash, Hash());
  EXPECT_EQ(row->GeneratedAt, Now());

  // Thirty minutes is well past the five-minute limit, so an unchanged GeneratedAt shows that the
  // matching hash, not the row's young age, prevented a new write.
  Advance(std::chrono::minutes(30));
  auto second = View();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Narrative, first->Narrative);
  EXPECT_EQ(Row()->GeneratedAt, row->GeneratedAt);  // served, not written again

  Entry({"e2", "c1", "2023-05-01", "werkstatt", 480, 9000});
  // With AI off there is no background step: the view itself has replaced the row by the time it
  // returns.
  ASSERT_TRUE(View());
  EXPECT_EQ(Row()->InputHash, Hash());
  EXPECT_EQ(Row()->GeneratedAt, Now());

  // Another language has a row of its own.
  auto fr = View("fr");
  ASSERT_TRUE(fr);
  EXPECT_THAT(fr->Narrative, StartsWith("Poste de coûts principal : Dépréciation ("));
  EXPECT_EQ(Row("fr")->Narrative, fr->Narrative);
  EXPECT_EQ(ai_.RequestCount(), 0u);
  EXPECT_EQ(svc_->Running(), 0u);
  EXPECT_TRUE(Events().empty());
}

TEST_F(InsightTest, WithAIOnOneRegenerationWritesTheAITextCountsItAndAnnouncesIt) {
  // A rule-based row from a time when the AI narrative was off; then it is switched on, a key is
  // stored and the vehicle changes.
  ASSERT_TRUE(Default().Set("ai_insight", "false"));
  ASSERT_TRUE(View());
  ASSERT_EQ(Row()->Source, "heuristic");
  // Takes the row past the five-minute limit; without this the outdated text would be served and
  // no regeneration would start.
  Advance(std::chrono::minutes(10));
  ASSERT_TRUE(Default().Set("ai_insight", "true"));
  AIKey();
  Entry({"e2", "c1", "2023-05-01", "werkstatt", 480, 9000});
  // Held keeps the answer back until Release, so the test can look at the state while the call is
  // running.
  ai_.Script(std::string(kChat), {fakes::Reply::Content(R"({"narrative":"Dein Wertverlust macht fast alles aus."})").Held()});

  auto first = View();
  ASSERT_TRUE(first);
  EXPECT_THAT(first->Narrative, StartsWith("Grösster Kostenblock: Wertverlust ("));
  EXPECT_TRUE(first->Updating);
  EXPECT_TRUE(first->AIOn);
  EXPECT_EQ(first->Provider.ID, "mistral");
  EXPECT_EQ(first->Provider.Name, "Mistral AI");
  // Makes sure the regeneration has reached the service before the other tabs ask.
  ASSERT_TRUE(ai_.WaitForRequests(1));

  // While it runs, every other view (from any number of tabs at once) starts nothing.
  std::vector<std::thread> tabs;
  for (int i = 0; i < 6; ++i) {
    tabs.emplace_back([this] {
      auto v = View();
      EXPECT_TRUE(v && v->Updating);
    });
  }
  for (auto& t : tabs) t.join();
  // Work in flight is tracked by car and locale, joined by a bar.
  EXPECT_TRUE(svc_->InFlight("c1|de"));
  // The old row stays in place until the answer has arrived.
  EXPECT_EQ(Row()->Source, "heuristic");

  ai_.Release();
  Regenerated();
  EXPECT_FALSE(svc_->InFlight("c1|de"));
  // Seven views asked for the text, the first one and six from the threads, yet the service was
  // called once.
  ASSERT_EQ(ai_.RequestCount(), 1u);

  const auto req = ai_.Requests()[0];
  EXPECT_EQ(req.headers.Get("Authorization"), "Bearer " + std::string(kKey));
  auto body = nlohmann::json::parse(req.body);
  EXPECT_EQ(body["model"], "mistral-small-latest");
  EXPECT_EQ(body["max_tokens"], 512);
  const std::string prompt = body["messages"][0]["content"];
  // Checks the order of the prompt's parts: the hint for this car, the data marker, then the
  // record starting with its drivers, the largest of which is the depreciation.
  EXPECT_THAT(prompt, HasSubstr(std::string(insightStructureHint("c1")) + "\n\nDATA (JSON):\n{\"Drivers\":[{\"Key\":\"depreciation\""));
  EXPECT_THAT(prompt, HasSubstr("\"Locale\":\"de\"}"));

  auto row = Row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Source, "llm");
  EXPECT_EQ(row->Model, "mistral-small-latest");
  EXPECT_EQ(row->Narrative, "Dein Wertverlust macht fast alles aus.");
  EXPECT_EQ(row->InputHash, Hash());
  ASSERT_TRUE(Usage());
  EXPECT_EQ(*Usage(), 1);

  auto events = Events();
  // One event for the one regeneration, however many views were waiting.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Type, "car.insight.updated");
  EXPECT_EQ(events[0].CarID, "c1");
  EXPECT_EQ(events[0].SourceTabID, "");
  EXPECT_FALSE(events[0].Broadcast);

  auto after = View();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Narrative, "Dein Wertverlust macht fast alles aus.");
  EXPECT_FALSE(after->Updating);
  EXPECT_TRUE(after->AIOn);

  // An AI text whose inputs are unchanged is served even once the narrative is switched off.
  Advance(std::chrono::hours(24));
  // A different switch from "ai_insight", which stays on; turning this one off is enough to clear
  // AIOn.
  ASSERT_TRUE(Default().Set("ai_enabled", "false"));
  auto off = View();
  ASSERT_TRUE(off);
  EXPECT_EQ(off->Narrative, "Dein Wertverlust macht fast alles aus.");
  EXPECT_FALSE(off->AIOn);
  EXPECT_EQ(off->Provider.ID, "");
  EXPECT_EQ(ai_.RequestCount(), 1u);
}

TEST_F(InsightTest, AnOutdatedTextIsReplacedOnlyFiveMinutesAfterItsWrite) {
  AIKey();
  ai_.Script(std::string(kChat), {fakes::Reply::Content(R"({"narrative":"Alt."})"),
                                  fakes::Reply::Content(R"({"narrative":"Neu."})")});
  // No row exists yet, so this first view starts a regeneration at once, without any waiting time.
  ASSERT_TRUE(View());
  Regenerated();
  ASSERT_EQ(Row()->Narrative, "Alt.");

  Advance(std::chrono::minutes(2));
  Entry({"e2", "c1", "2023-05-01", "werkstatt", 480, 9000});
  auto early = View();
  ASSERT_TRUE(early);
  // Two minutes after the write the text no longer matches the data, but it is still served and
  // not marked as updating.
  EXPECT_EQ(early->Narrative, "Alt.");
  EXPECT_FALSE(early->Updating);
  EXPECT_EQ(svc_->Running(), 0u);

  // Two and three minutes make exactly five, so the limit itself already counts as due.
  Advance(std::chrono::minutes(3));
  auto due = View();
  ASSERT_TRUE(due);
  // The view that starts the replacement still shows the old text, since the new one arrives in
  // the background.
  EXPECT_EQ(due->Narrative, "Alt.");
  EXPECT_TRUE(due->Updating);
  Regenerated();
  EXPECT_EQ(ai_.RequestCount(), 2u);
  EXPECT_EQ(Row()->Narrative, "Neu.");
  EXPECT_EQ(Row()->InputHash, Hash());
  EXPECT_EQ(*Usage(), 2);
}

TEST_F(InsightTest, ARefusedKeyLeavesTheRuleBasedRowAndNoUsageAndNeverLogsTheKey) {
  AIKey();
  // The error message repeats the key on purpose, so that the redaction has something to remove.
  ai_.Script(std::string(kChat),
             {fakes::Reply::ErrorObject(401, "Unauthorized: key " + std::string(kKey) + " is not valid")});
  char path[] = "/tmp/kamvoral-insight-log-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // The log goes to a temporary file until the regeneration has ended. Switching back earlier
  // would lose its lines, and the output must leave fd before fd is closed.
  log::SetOutputFd(fd);

  auto view = View();
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->Updating);
  Regenerated();
  log::SetOutputFd(1);
  ::close(fd);
  std::ifstream in(path);
  std::stringstream logged;
  logged << in.rdbuf();
  ::unlink(path);

  auto row = Row();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Source, "heuristic");
  EXPECT_EQ(row->Model, "");
  // The stored fallback is the same text the view had already shown.
  EXPECT_EQ(row->Narrative, view->Narrative);
  EXPECT_EQ(row->InputHash, Hash());
  EXPECT_FALSE(Usage());  // nothing counted
  // The fallback is announced as well, although nothing was counted as usage.
  ASSERT_EQ(Events().size(), 1u);

  EXPECT_THAT(logged.str(), HasSubstr("insight regen: model call failed; caching deterministic fallback"));
  EXPECT_THAT(logged.str(), HasSubstr("car=c1"));
  EXPECT_THAT(logged.str(), HasSubstr("mistral text API error: Unauthorized: key [redacted] is not valid"));
  EXPECT_THAT(logged.str(), Not(HasSubstr(kKey)));

  // The fallback is fresh: the service is asked again only five minutes later.
  auto again = View();
  ASSERT_TRUE(again);
  // The stored hash matches the data and the clock hasn't moved, so the refused call isn't
  // repeated at once.
  EXPECT_FALSE(again->Updating);
  EXPECT_EQ(ai_.RequestCount(), 1u);
}

TEST_F(InsightTest, AVehicleWithoutCostDriversShowsNothingAndNeverAsksTheService) {
  AIKey();
  // This car has no journal entries and so no cost driver; even with a key stored there is nothing
  // to narrate.
  Car("bare");
  EXPECT_FALSE(View("de", "bare"));
  EXPECT_FALSE(*getCarInsight(DB(), "bare", "de"));
  EXPECT_EQ(svc_->Running(), 0u);
  EXPECT_EQ(ai_.RequestCount(), 0u);
}

TEST_F(InsightTest, WithoutTheDatabaseTheViewStillShowsTheRuleBasedText) {
  AIKey();
  // The list must be read before the database closes, which is why the test calls carInsightView
  // itself instead of using View.
  auto cars = Queries(Handle()).ListCarsWithAnalysis("default");
  ASSERT_TRUE(cars);
  ASSERT_TRUE(DB().Close());
  http::Context ctx;
  i18n::WithLocalizer(ctx, i18n::NewLocalizer("en"));
  auto view = carInsightView(*svc_, ctx, kInsightSection, "c1", *cars);
  ASSERT_TRUE(view);
  EXPECT_THAT(view->Narrative, StartsWith("Largest cost block: Depreciation ("));
  EXPECT_FALSE(view->Updating);
  // A key was stored, but with the database closed the settings can't be read, and AI counts as
  // off.
  EXPECT_FALSE(view->AIOn);
  EXPECT_EQ(svc_->Running(), 0u);
  EXPECT_EQ(ai_.RequestCount(), 0u);
}

TEST_F(InsightTest, EachLanguageRegeneratesOnItsOwn) {
  AIKey();
  ai_.Script(std::string(kChat), {fakes::Reply::Content(R"({"narrative":"Texte."})").Held(),
                                  fakes::Reply::Content(R"({"narrative":"Text."})").Held()});
  ASSERT_TRUE(View("fr"));
  ASSERT_TRUE(View("en"));
  // Both replies are held, so a second request can arrive only if neither language waits for the
  // other.
  ASSERT_TRUE(ai_.WaitForRequests(2));
  EXPECT_TRUE(svc_->InFlight("c1|fr"));
  EXPECT_TRUE(svc_->InFlight("c1|en"));
  ai_.Release();
  Regenerated();
  // Only the source is compared: the order in which the two requests arrive isn't fixed, so either
  // row may get either text.
  EXPECT_EQ(Row("fr")->Source, "llm");
  EXPECT_EQ(Row("en")->Source, "llm");
  EXPECT_EQ(*Usage(), 2);
}

TEST_F(InsightTest, StoppingAbandonsARunningCallAndWritesNothing) {
  AIKey();
  // The service never answers, so Stop can succeed within its limit only by abandoning the call.
  ai_.Script(std::string(kChat), {fakes::Reply::NoAnswer()});
  ASSERT_TRUE(View());
  ASSERT_TRUE(ai_.WaitForRequests(1));
  EXPECT_TRUE(svc_->Stop(std::chrono::seconds(5)));
  // The view showed a text without storing it: with AI on and no earlier row, the first write is
  // left to the regeneration, which never finished.
  EXPECT_FALSE(Row());
  EXPECT_TRUE(Events().empty());
  // A stopped service starts no regeneration.
  auto later = View();
  // A stopped service still provides a text to show. TearDown calls Stop once more, so a repeated
  // stop must succeed too.
  ASSERT_TRUE(later);
  EXPECT_FALSE(svc_->InFlight("c1|de"));
  EXPECT_EQ(ai_.RequestCount(), 1u);
}

}  // namespace
}  // namespace kamvoral::tco
