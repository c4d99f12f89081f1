/*
 * Checks the two settings layers through a real temporary database: a test writes settings, runs
 * one blank request through a newly built layer and examines the context a handler would see. The
 * fixture's profile pointer is read while the request runs, so a test changes profile by
 * reassigning it between calls. Later writes show in the next call because the settings are read
 * again each time. The closing tests need no database and exercise the context setters and the
 * kind lookup directly.
 */
#include "internal/ai/request_layers.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/ai/provider.h"
#include "internal/db/testing.h"

namespace kamvoral::ai {
namespace {

using db::testing::NewTempDB;

// Runs one request through a layer and returns the context the handler saw.
http::Context Through(const http::Middleware& mw) {
  http::Request req;
  http::Response res;
  http::Context seen;
  // The context is copied inside the handler, so it holds what the layer had set before calling
  // on; a layer that never called on would leave it empty.
  mw(req, res, [&](http::Request& r, http::Response&) { seen = r.ctx; });
  return seen;
}

class Layers : public ::testing::Test {
 protected:
  std::unique_ptr<db::testing::TempDB> t = NewTempDB();
  const model::Profile* active = nullptr;
  // Reads active at call time, not when the layer is built. The profile is a local of the test
  // body and must live as long as the calls that use it.
  ActiveProfileFn fn = [this](const http::Request&) { return active; };

  State AI() { return StateFromCtx(Through(aiStateMiddleware(t->db, fn))); }
  http::Context Reminders() { return Through(reminderPrefsMiddleware(t->db, fn)); }
  // A failed ASSERT leaves only this helper, so the test itself carries on after a failed write.
  void Set(const std::string& profile, const std::string& key, const std::string& value) {
    ASSERT_TRUE(settings::New(t->db, profile).Set(key, value)) << key;
  }
};

TEST_F(Layers, AIStateOfTheDefaultProfile) {
  State s = AI();  // no profile: acts for "default", whose seeded cap is 10 and key empty
  EXPECT_TRUE(s.Enabled);
  EXPECT_FALSE(s.KeyPresent);
  EXPECT_EQ(s.Provider.ID, "mistral");
  EXPECT_EQ(s.ScansRemaining, 10);

  // Three scans used out of the seeded cap: 10 - 3 = 7.
  Set("default", settings::OCRUsageKey(), "3");
  Set("default", "ocr_api_key", "sk-test");
  EXPECT_EQ(AI().ScansRemaining, 7);
  EXPECT_TRUE(AI().KeyPresent);

  Set("default", settings::OCRUsageKey(), "12");  // more than the cap: 0, not -2
  EXPECT_EQ(AI().ScansRemaining, 0);

  Set("default", "ocr_provider", "somebody");
  EXPECT_EQ(AI().Provider.Name, "");
}

TEST_F(Layers, OnlyExactlyTrueEnablesAI) {
  for (const char* v : {"TRUE", "1", "false", " true"}) {
    // Plain SQL puts each text into the table exactly as listed, and the upsert replaces the row
    // left by the turn before.
    ASSERT_TRUE(t->db->Exec("INSERT INTO settings (profile_id, key, value) VALUES ('default', "
                            "'ai_enabled', ?) ON CONFLICT (profile_id, key) DO UPDATE SET value = "
                            "excluded.value",
                            {v}));
    EXPECT_FALSE(AI().Enabled) << v;
  }
  Set("default", "ai_enabled", "true");
  EXPECT_TRUE(AI().Enabled);
}

TEST_F(Layers, CapAndUsageOfProfileOrAccount) {
  model::Profile anna{.ID = "p-anna"};
  active = &anna;
  Set("default", "ocr_monthly_cap", "25");  // a profile without its own cap reads default's
  EXPECT_EQ(AI().ScansRemaining, 25);
  Set("p-anna", "ocr_monthly_cap", "5");
  EXPECT_EQ(AI().ScansRemaining, 5);

  // Bound to an account: the account's settings count, with no fallback (cap 10).
  model::Profile bea{.ID = "p-bea", .AccountID = "acc-1"};
  active = &bea;
  // The 25 stored for "default" must not show through here.
  EXPECT_EQ(AI().ScansRemaining, 10);
  auto acc = settings::NewAccountStore(t->db, "acc-1");
  ASSERT_TRUE(acc.Set("ocr_monthly_cap", "40"));
  // 40 - 15 = 25. This equals the cap of "default", so it is the earlier expectation of 10 that
  // rules out a fallback.
  ASSERT_TRUE(acc.Set(settings::OCRUsageKey(), "15"));
  EXPECT_EQ(AI().ScansRemaining, 25);
  ASSERT_TRUE(acc.Set("ocr_monthly_cap", "many"));  // unreadable: 10
  // The default cap less the usage still stored is 10 - 15 = -5, raised to 0.
  EXPECT_EQ(AI().ScansRemaining, 0);
}

TEST_F(Layers, ReminderPreferences) {
  model::Profile anna{.ID = "p-anna"};
  active = &anna;
  http::Context ctx = Reminders();
  EXPECT_EQ(ReminderHorizonFromCtx(ctx), 30);
  EXPECT_TRUE(DisabledReminderKindsFromCtx(ctx).empty());

  for (const char* v : {"0", "-5", "soon", "12.5"}) {
    Set("p-anna", "reminder_horizon_days", v);
    EXPECT_EQ(ReminderHorizonFromCtx(Reminders()), 30) << v;
  }
  Set("p-anna", "reminder_horizon_days", "45");
  EXPECT_EQ(ReminderHorizonFromCtx(Reminders()), 45);

  // The value "no" is not exactly "false", so service reminders stay on and are missing from the
  // set below.
  ASSERT_TRUE(t->db->Exec("INSERT INTO settings (profile_id, key, value) VALUES "
                          "('p-anna', 'remind_service', 'no')"));
  Set("default", "remind_payment", "false");  // inherited by the profile
  EXPECT_EQ(DisabledReminderKindsFromCtx(Reminders()), std::set<std::string>{"payment"});
  Set("p-anna", "remind_mfk", "false");
  EXPECT_EQ(DisabledReminderKindsFromCtx(Reminders()), (std::set<std::string>{"mfk", "payment"}));
}

TEST(ReminderContext, SetsOnlyMeaningfulValues) {
  http::Context ctx;
  WithReminderHorizon(ctx, 0);
  WithDisabledReminderKinds(ctx, {});
  // Looks for the stored int itself, since ReminderHorizonFromCtx answers 30 both for no value and
  // for a value below 1.
  EXPECT_EQ(ctx.Get<int>(), nullptr);
  EXPECT_EQ(ReminderHorizonFromCtx(ctx), 30);
  EXPECT_TRUE(DisabledReminderKindsFromCtx(ctx).empty());
  WithReminderHorizon(ctx, 7);
  WithDisabledReminderKinds(ctx, {"service"});
  EXPECT_EQ(ReminderHorizonFromCtx(ctx), 7);
  EXPECT_EQ(DisabledReminderKindsFromCtx(ctx), std::set<std::string>{"service"});
}

// A settings reader over a fixed map; an absent key gives the caller's fallback, as
// DisabledReminderKinds expects.
class MapReader : public settings::Reader {
 public:
  explicit MapReader(std::map<std::string, std::string, std::less<>> m) : m_(std::move(m)) {}
  std::string GetWithDefault(std::string_view key, std::string_view fallback) const override {
    auto it = m_.find(key);
    return it == m_.end() ? std::string(fallback) : it->second;
  }

 private:
  // The transparent comparator lets find take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> m_;
};

TEST(DisabledReminderKinds, OnlyExactlyFalseDisables) {
  EXPECT_TRUE(DisabledReminderKinds(MapReader({})).empty());
  // "False" differs only in case and still leaves its kind switched on.
  EXPECT_EQ(DisabledReminderKinds(MapReader({{"remind_mfk", "false"},
                                             {"remind_service", "False"},
                                             {"remind_payment", "false"}})),
            (std::set<std::string>{"mfk", "payment"}));
}

}  // namespace
}  // namespace kamvoral::ai
