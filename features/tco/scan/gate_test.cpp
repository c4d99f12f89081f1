/*
 * Runs the gate and the counting against a temporary database, writing rows directly where a test
 * needs values the settings page would refuse. The tests cover the order of the checks, the
 * refusal texts, the clamp at the cap, counting from several threads, and which owner's row a
 * count lands in. Most of them set up rows with Put, call the gate or consumeOCR, and read the
 * result back through Stored or getMonthlyUsage.
 */
#include "features/tco/scan/gate.h"

#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "features/tco/ai_client.h"
#include "internal/auth/auth.h"
#include "internal/db/testing.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::tco::scan {
namespace {

// Each test gets a new database and a context with German texts. No profile is stored in that
// context, so settings are those of "default" until a test calls StoreProfile.
class Gate : public ::testing::Test {
 protected:
  std::unique_ptr<db::testing::TempDB> t_ = db::testing::NewTempDB();
  http::Context ctx_;
  // The current month's counter key, the same one the gate reaches through its default time.
  const std::string usage_key_ = settings::OCRUsageKey();

  Gate() { i18n::WithLocalizer(ctx_, i18n::NewLocalizer("de")); }

  // Stores a value as it stands, past the settings page's checks (a cap that is not a number).
  void Put(const std::string& profile, const std::string& key, const std::string& value) {
    // The key goes through the store's own Set, so that it is held in the form the store reads
    // back.
    if (key == kAIKeySetting) {
      ASSERT_TRUE(settings::New(t_->db, profile).Set(key, value));
      return;
    }
    ASSERT_TRUE(t_->db->Exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES (?, ?, ?)",
                             {profile, key, value}));
  }
  std::string Stored(const std::string& table, const std::string& owner_col, const std::string& owner) {
    auto row = t_->db->QueryRow("SELECT value FROM " + table + " WHERE " + owner_col + " = ? AND key = ?",
                                {owner, usage_key_});
    return row ? row->Text(0) : std::string("<none>");
  }
};

TEST_F(Gate, ChecksTheSwitchesThenTheKeyThenTheCap) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> settings;  // of "default"
    std::string_view feature;
    std::string_view refusal;
    // Both are 0 in the cases refused for a switch or the key, since the gate returns before it
    // reads the usage store.
    long long used, cap;
  };
  // The fallbacks show in the figures: a cap of "12.5" is no whole number and becomes 10, so 10
  // used scans are refused, while a counter of "x" reads as 0 and lets the scan start.
  const Case cases[] = {
      {"all defaults, no key", {}, kAIOCRKey, kErrNoKey, 0, 0},
      {"switched off before anything else", {{"ai_enabled", "false"}}, kAIOCRKey, kErrAIDisabled, 0, 0},
      {"switch in capitals", {{"ai_ocr", "TRUE"}, {"ocr_api_key", "k"}}, kAIOCRKey, kErrAIDisabled, 0, 0},
      {"booklet off, invoices on", {{"ai_booklet", "false"}, {"ocr_api_key", "k"}}, kAIBookletKey, kErrAIDisabled, 0, 0},
      {"invoices with booklet off", {{"ai_booklet", "false"}, {"ocr_api_key", "k"}}, kAIOCRKey, "", 0, 10},
      {"cap reached", {{"ocr_api_key", "k"}, {"ocr_monthly_cap", "10"}, {"@usage", "10"}}, kAIOCRKey, kErrCapReached, 10, 10},
      {"below the cap", {{"ocr_api_key", "k"}, {"ocr_monthly_cap", "10"}, {"@usage", "9"}}, kAIOCRKey, "", 9, 10},
      {"cap not a number", {{"ocr_api_key", "k"}, {"ocr_monthly_cap", "abc"}, {"@usage", "3"}}, kAIOCRKey, "", 3, 10},
      {"cap a fraction", {{"ocr_api_key", "k"}, {"ocr_monthly_cap", "12.5"}, {"@usage", "10"}}, kAIOCRKey,
       kErrCapReached, 10, 10},
      {"counter not a number", {{"ocr_api_key", "k"}, {"ocr_monthly_cap", "2"}, {"@usage", "x"}}, kAIOCRKey, "", 0, 2},
  };
  for (const auto& c : cases) {
    auto t = db::testing::NewTempDB();
    // A new database for every case keeps one case's settings out of the next. After the swap t
    // holds the previous one, which goes away at the end of the round.
    t_.swap(t);
    // "@usage" in the table stands for this month's counter key.
    for (const auto& [k, v] : c.settings) Put("default", k == "@usage" ? usage_key_ : k, v);
    const ScanGate gate = checkScanGate(t_->db, ctx_, c.feature);
    EXPECT_EQ(gate.Refusal, c.refusal) << c.name;
    EXPECT_EQ(gate.Used, c.used) << c.name;
    EXPECT_EQ(gate.Cap, c.cap) << c.name;
    if (gate.Allowed()) {
      EXPECT_EQ(gate.APIKey, "k") << c.name;
    }
  }
}

TEST_F(Gate, TheRefusalIsTheCatalogueMessageOfTheRequestsLanguage) {
  Put("default", "ocr_api_key", "k");
  // No cap is stored, so the default of 10 applies and the message reads 10/10.
  Put("default", usage_key_, "10");
  const ScanGate full = checkScanGate(t_->db, ctx_, kAIOCRKey);
  EXPECT_EQ(gateRefusalText(ctx_, full),
            "Monatliches Scan-Limit erreicht (10/10). Limit in den Einstellungen erhöhen.");
  http::Context en;
  i18n::WithLocalizer(en, i18n::NewLocalizer("en"));
  EXPECT_EQ(ocrQuotaMsg(en, 10, 10), "Monthly scan limit reached (10/10). Raise the limit in the settings.");
  // A gate with nothing but a refusal is enough here, as the other messages take no figures.
  EXPECT_EQ(gateRefusalText(ctx_, ScanGate{.Refusal = std::string(kErrNoKey)}), i18n::T(ctx_, kErrNoKey));
}

TEST_F(Gate, AScanCountsItsPagesUpToTheCap) {
  const auto store = settings::New(t_->db, "default");
  struct Case {
    const char* start;
    long long pages;
    const char* after;
  };
  // 3 + 12 and 9 + 5 both stop at 10, and a full counter stays at 10 while the call still
  // succeeds. Zero and negative page counts are taken as one page, so 3 becomes 4.
  const Case cases[] = {{"3", 4, "7"}, {"3", 12, "10"}, {"9", 5, "10"}, {"10", 1, "10"}, {"3", 0, "4"}, {"3", -2, "4"}};
  for (const auto& c : cases) {
    Put("default", usage_key_, c.start);
    ASSERT_TRUE(consumeOCR(store, 10, c.pages));
    EXPECT_EQ(Stored("settings", "profile_id", "default"), c.after) << c.start << " + " << c.pages;
  }
  // No counter yet: the first scan starts it.
  ASSERT_TRUE(t_->db->Exec("DELETE FROM settings WHERE key = ?", {usage_key_}));
  ASSERT_TRUE(consumeOCR(store, 10, 2));
  EXPECT_EQ(Stored("settings", "profile_id", "default"), "2");
  EXPECT_EQ(getMonthlyUsage(store), 2);
}

// Six threads count five scans each, 30 in all against a cap of 25. A total below 25 would mean
// lost counts, one above it a clamp that does not hold.
TEST_F(Gate, ScansFinishingTogetherLoseNoCountAndStopAtTheCap) {
  const auto store = settings::New(t_->db, "default");
  std::vector<std::thread> scans;
  for (int i = 0; i < 6; i++) {
    scans.emplace_back([&] {
      for (int j = 0; j < 5; j++) ASSERT_TRUE(consumeOCR(store, 25, 1));
    });
  }
  // All threads must have ended before the count is read.
  for (auto& s : scans) s.join();
  EXPECT_EQ(getMonthlyUsage(store), 25);
}

TEST_F(Gate, AProfileOfAnAccountCountsInTheAccountsStore) {
  ASSERT_TRUE(t_->db->Exec("INSERT INTO accounts (id, email) VALUES ('acc-1', 'anna@example.ch')"));
  model::Profile anna{.ID = "p-anna", .Name = "Anna", .AccountID = "acc-1"};
  ASSERT_TRUE(t_->db->Exec("INSERT INTO profiles (id, name, account_id) VALUES ('p-anna', 'Anna', 'acc-1')"));
  auth::StoreProfile(ctx_, anna);
  // The key is stored only for "default" and reaches p-anna through the settings fallback, while
  // cap and count come from the account.
  Put("default", "ocr_api_key", "k");
  Put("default", usage_key_, "10");  // the default's month is used up, the account's is not
  ASSERT_TRUE(settings::NewAccountStore(t_->db, "acc-1").Set("ocr_monthly_cap", "10"));
  ASSERT_TRUE(settings::NewAccountStore(t_->db, "acc-1").Set(usage_key_, "3"));

  const ScanGate gate = checkScanGate(t_->db, ctx_, kAIOCRKey);
  ASSERT_TRUE(gate.Allowed()) << gate.Refusal;
  EXPECT_EQ(gate.Used, 3);
  ASSERT_TRUE(consumeOCR(*gate.Usage, gate.Cap, 4));
  // 3 + 4 lands in the account's row; the profile gets no row and the default's count is
  // unchanged.
  EXPECT_EQ(Stored("account_settings", "account_id", "acc-1"), "7");
  EXPECT_EQ(Stored("settings", "profile_id", "p-anna"), "<none>");
  EXPECT_EQ(Stored("settings", "profile_id", "default"), "10");
}

// Reading falls back to the default's 3, but the count is written to the profile's own row. That
// row therefore starts at 3 + 1 = 4, not at 1, and the default's row keeps its 3.
TEST_F(Gate, AProfileWithoutAnAccountStartsFromTheDefaultsCount) {
  ASSERT_TRUE(t_->db->Exec("INSERT INTO profiles (id, name) VALUES ('p-ben', 'Ben')"));
  auth::StoreProfile(ctx_, model::Profile{.ID = "p-ben", .Name = "Ben"});
  Put("default", "ocr_api_key", "k");
  Put("default", usage_key_, "3");
  const ScanGate gate = checkScanGate(t_->db, ctx_, kAIOCRKey);
  ASSERT_TRUE(gate.Allowed());
  EXPECT_EQ(gate.Used, 3);
  ASSERT_TRUE(consumeOCR(*gate.Usage, gate.Cap, 1));
  EXPECT_EQ(Stored("settings", "profile_id", "p-ben"), "4");
  EXPECT_EQ(Stored("settings", "profile_id", "default"), "3");
}

// The call with 0 adds 1 and the next adds 3, which makes 4.
TEST_F(Gate, IncrementMonthlyUsageAddsAtLeastOne) {
  const auto store = settings::New(t_->db, "default");
  ASSERT_TRUE(incrementMonthlyUsage(store, 0));
  ASSERT_TRUE(incrementMonthlyUsage(store, 3));
  EXPECT_EQ(getMonthlyUsage(store), 4);
}

}  // namespace
}  // namespace kamvoral::tco::scan
