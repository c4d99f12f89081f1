// The digest sweep, the settings-driven sender and the prune loop over a real database.
#include "cmd/web/email.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/log_capture.h"
#include "internal/db/testing.h"
#include "internal/email/mime.h"
#include "internal/email/testing.h"

namespace kamvoral::app {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

using TimePoint = std::chrono::system_clock::time_point;

// Gives each test its own temporary database with an address, a mail host and one car whose
// inspection is overdue. A plain sweep therefore yields exactly one mail, and a test changes only
// what it wants to examine.
class DigestTest : public ::testing::Test {
 protected:
  // Also called by hand after a test swaps in another database, so it must rely on nothing but t_.
  void SetUp() override {
    Set("notify_email", "owner@example.org");
    Set("smtp_host", "127.0.0.1");
    AddCar("c1", "Audi", "Q4 e-tron", "2020-01-01");  // inspection long overdue
  }

  // ASSERT_TRUE needs a function returning void and leaves only this helper on failure; the
  // calling test goes on.
  void Set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(settings::New(t_->db, "default").Set(key, value)) << key;
  }
  // Stores a value the settings page would refuse.
  void RawSet(const std::string& key, const std::string& value) {
    // The upsert works whether or not the key already has a row, so a test may call it repeatedly.
    ASSERT_TRUE(t_->db->Exec("INSERT INTO settings (profile_id, key, value) VALUES ('default', ?, ?) "
                             "ON CONFLICT (profile_id, key) DO UPDATE SET value = excluded.value",
                             {key, value}));
  }
  std::optional<std::string> Stamp() {
    auto v = settings::New(t_->db, "default").Get("last_reminder_digest_at");
    return v ? std::optional<std::string>(*v) : std::nullopt;
  }
  void AddCar(const std::string& id, const std::string& make, const std::string& model, const std::string& mfk_due) {
    // The model year is fixed at 2022, which is where the "(2022)" in the expected mail text comes
    // from.
    ASSERT_TRUE(t_->db->Exec("INSERT INTO cars (id, name, make, model, model_year, mfk_next_due, owner_profile_id) "
                             "VALUES (?, ?, ?, ?, 2022, ?, 'default')",
                             {id, make + " " + model, make, model, mfk_due}));
  }
  // One sweep; the sender reports `outcome` for every mail (nothing when it is empty).
  std::vector<email::Message> Sweep(TimePoint now, std::string outcome = "sent", Status result = Ok()) {
    std::vector<email::Message> got;
    // Reports the outcome before returning, as a sender that delivers by itself would. With a
    // failed result or an empty outcome the callback is never called, which leaves the returned
    // Status as the sweep's only news.
    DigestSender send = [&](const email::Message& m, email::Outcome done) -> Status {
      got.push_back(m);
      if (result && !outcome.empty()) done(outcome);
      return result;
    };
    localReminderDigestSweep(t_->db, send, "http://localhost:1234", now);
    return got;
  }

  // Held by pointer so that a test can swap in an empty database halfway through.
  std::unique_ptr<db::testing::TempDB> t_ = db::testing::NewTempDB();
  TimePoint now_ = std::chrono::system_clock::from_time_t(1783083909);  // 2026-07-03 15:05:09 CEST
};

TEST_F(DigestTest, SendsTheOpenRemindersAndStamps) {
  auto got = Sweep(now_);
  ASSERT_EQ(got.size(), 1u);
  const email::Message& m = got[0];
  EXPECT_EQ(m.To, "owner@example.org");
  EXPECT_EQ(m.Subject, "Anstehende Auto-Termine");
  // Without public_url the links are built on the local base that Sweep passes in.
  EXPECT_EQ(m.ListUnsubscribe, "<http://localhost:1234/settings?tab=notifications>");
  EXPECT_THAT(m.Text, HasSubstr("• Audi Q4 e-tron (2022) — MFK (überfällig)\n  überfällig seit 01.01.2020"));
  EXPECT_THAT(m.Text, HasSubstr("http://localhost:1234/termine\n"));
  EXPECT_THAT(m.Text, HasSubstr("in den Einstellungen Ihrer Kamvoral-Installation"));
  // The stamp carries the local offset, so 13:05:09 UTC is expected as 15:05:09+02:00.
  EXPECT_EQ(Stamp(), "2026-07-03T15:05:09+02:00");

  // The same sweep again at once finds the digest not yet due (weekly when no cadence is set).
  EXPECT_THAT(Sweep(now_ + 1h), IsEmpty());
}

// Each case spoils one setting of an otherwise complete set-up, which shows that this one alone is
// enough to stop the mail. The last case gets past the early checks: with remind_mfk off, the only
// open reminder drops out and the list ends up empty.
TEST_F(DigestTest, NothingWithoutTheSwitchTheAddressOrAServer) {
  struct {
    const char* key;
    const char* value;
  } cases[] = {{"notify_reminders", "false"}, {"notify_email", ""}, {"smtp_host", ""}, {"remind_mfk", "false"}};
  for (const auto& c : cases) {
    auto fresh = db::testing::NewTempDB();
    // The used database moves into fresh and is released at the end of the round, so no setting
    // leaks into the next case.
    std::swap(t_, fresh);
    SetUp();
    Set(c.key, c.value);
    EXPECT_THAT(Sweep(now_), IsEmpty()) << c.key;
    EXPECT_EQ(Stamp(), std::nullopt) << c.key;
  }
}

// Pairs a cadence with the age of the last stamp. The interval itself already counts as passed: 7
// days exactly are due, 6 days and 23 hours are not. The unknown "hourly" is treated as weekly, so
// 6 days are too few.
TEST_F(DigestTest, Cadence) {
  struct {
    const char* cadence;  // nullptr: not stored
    std::chrono::seconds since;
    bool sent;
  } cases[] = {
      {nullptr, 6 * 24h + 23h, false}, {nullptr, 7 * 24h, true},     {"weekly", 6 * 24h + 23h, false},
      {"weekly", 7 * 24h, true},       {"daily", 23h, false},        {"daily", 25h, true},
      {"monthly", 29 * 24h, false},    {"monthly", 30 * 24h, true},  {"hourly", 6 * 24h, false},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, including the stamp that a sent digest wrote at now_.
    ASSERT_TRUE(t_->db->Exec("DELETE FROM settings WHERE key IN ('reminder_digest_cadence', 'last_reminder_digest_at')"));
    if (c.cadence) RawSet("reminder_digest_cadence", c.cadence);
    std::string stamp = email::formatRFC3339(now_ - c.since);
    Set("last_reminder_digest_at", stamp);
    EXPECT_EQ(Sweep(now_).size(), c.sent ? 1u : 0u) << (c.cadence ? c.cadence : "(none)") << " " << stamp;
  }
  // A stamp that does not parse is ignored, and rewritten.
  Set("last_reminder_digest_at", "gestern");
  // "gestern" has not the shape of a time stamp, so the cadence check is skipped and the digest
  // goes out.
  EXPECT_EQ(Sweep(now_).size(), 1u);
  EXPECT_EQ(Stamp(), "2026-07-03T15:05:09+02:00");
}

TEST_F(DigestTest, NothingOpenLeavesTheStamp) {
  // Starts over without the overdue car from SetUp; the only car here is not due until 2029.
  auto fresh = db::testing::NewTempDB();
  std::swap(t_, fresh);
  Set("notify_email", "owner@example.org");
  Set("smtp_host", "127.0.0.1");
  AddCar("c2", "VW", "Golf", "2029-06-01");
  // Some six months old, so the cadence cannot be what stops the sweep; only the empty reminder
  // list can.
  Set("last_reminder_digest_at", "2026-01-01T08:00:00+01:00");
  EXPECT_THAT(Sweep(now_), IsEmpty());
  EXPECT_EQ(Stamp(), "2026-01-01T08:00:00+01:00");
}

TEST_F(DigestTest, LanguageAndBaseAddress) {
  Set("locale", "fr");
  Set("public_url", "https://autos.example.org");
  auto got = Sweep(now_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Subject, "Échéances à venir pour vos véhicules");
  EXPECT_EQ(got[0].ListUnsubscribe, "<https://autos.example.org/settings?tab=notifications>");
  EXPECT_THAT(got[0].HTML, HasSubstr("href=\"https://autos.example.org/termine\""));
  // Guards against a link that still uses the local base although public_url is set.
  EXPECT_THAT(got[0].HTML, Not(HasSubstr("localhost")));

  RawSet("locale", "es");
  // The first sweep stamped now_, so without this the second would find the digest not yet due.
  ASSERT_TRUE(t_->db->Exec("DELETE FROM settings WHERE key = 'last_reminder_digest_at'"));
  got = Sweep(now_);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Subject, "Anstehende Auto-Termine");
}

// A double ends near 1.8e308, so two amounts of 1e308 add up to infinity. The digest must still go
// out, and neither body may show such a value as a word or as a 64-bit limit.
TEST_F(DigestTest, AmountsWhoseSumsOverflowShowNoNumberWordsInTheDigest) {
  // Two bills of 1e308 (+∞), a credit of twice −1e308 (−∞ and so NaN beside them), a monthly
  // charge of 1e308 that falls due, and an oil change due by distance.
  ASSERT_TRUE(t_->db->Exec(
      "INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES "
      "('b', 'c1', '2025-01-10', 'Kauf', 20000, 10000, 'buy'), ('w1', 'c1', '2026-02-10', '', 1e308, 20000, 'werkstatt'), "
      "('w2', 'c1', '2026-03-10', '', 1e308, 30000, 'werkstatt'), ('o1', 'c1', '2026-04-10', '', -1e308, 40000, 'other'), "
      "('o2', 'c1', '2026-05-10', '', -1e308, 50000, 'other')"));
  ASSERT_TRUE(t_->db->Exec("INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date) "
                           "VALUES ('r', 'c1', 'insurance', 1e308, 'month', '2025-01-01')"));
  // Last done at 30000 km and due every 15000 km, the oil change falls at 45000 km, which the
  // latest entry at 50000 km has passed.
  ASSERT_TRUE(t_->db->Exec("INSERT INTO service_intervals (id, car_id, item, every_km, every_months, last_km, last_date) "
                           "VALUES ('iv', 'c1', 'oil', 15000, 0, 30000, '2026-03-10')"));
  auto got = Sweep(now_);
  ASSERT_EQ(got.size(), 1u);
  for (const std::string& body : {got[0].Text, got[0].HTML}) {
    for (const char* word : {"inf", "nan", "Infinity", "NaN", "9223372036854775807", "9223372036854775808"}) {
      // The word must stand free of letters on both sides, so ordinary words that merely contain
      // "inf" or "nan" do not fail the test.
      EXPECT_THAT(body, Not(::testing::ContainsRegex(std::string("(^|[^A-Za-z])") + word + "([^A-Za-z]|$)"))) << word;
    }
  }
  // Makes sure the oil reminder is really in the mail, so the checks above did not pass for want
  // of content.
  EXPECT_THAT(got[0].Text, HasSubstr("Öl"));
}

// The steps build on each other: every undelivered digest must restore the old stamp, or the next
// sweep at the same now_ would send nothing. The stamp of 1 June is 32 days old, well past the
// weekly interval.
TEST_F(DigestTest, AnUndeliveredDigestGivesTheStampBack) {
  log::LogCapture logs;
  // No earlier stamp: it is removed again.
  EXPECT_EQ(Sweep(now_, "suppressed_recipient").size(), 1u);
  EXPECT_EQ(Stamp(), std::nullopt);
  // An earlier one comes back.
  Set("last_reminder_digest_at", "2026-06-01T08:00:00+02:00");
  EXPECT_EQ(Sweep(now_, "failed").size(), 1u);
  EXPECT_EQ(Stamp(), "2026-06-01T08:00:00+02:00");
  // A sender that refuses outright: WARN, and no stamp is kept either.
  EXPECT_EQ(Sweep(now_, "", Fail("queue gone")).size(), 1u);
  EXPECT_EQ(Stamp(), "2026-06-01T08:00:00+02:00");
  EXPECT_THAT(logs.Text(), HasSubstr("level=WARN msg=\"reminder digest email failed\" error=\"queue gone\""));
  // Delivered: the new stamp stays.
  EXPECT_EQ(Sweep(now_, "sent").size(), 1u);
  EXPECT_EQ(Stamp(), "2026-07-03T15:05:09+02:00");
}

TEST(SettingsSender, ReadsTheServerAtEachDelivery) {
  auto t = db::testing::NewTempDB();
  auto store = settings::New(t->db, "default");
  // Created once, before any setting is stored; the later changes take effect only because Send
  // reads the store each time.
  settingsSender sender(t->db);
  email::Message m;
  m.To = "owner@example.org";
  m.Subject = "Hallo";
  m.Text = "Text";
  {
    log::LogCapture logs;
    ASSERT_TRUE(sender.Send(m));  // no host: to the log
    EXPECT_THAT(logs.Text(), HasSubstr("email: no SMTP configured, logging instead of sending"));
  }
  // Nothing listens on 127.0.0.3: the error names the port that was tried.
  ASSERT_TRUE(store.Set("smtp_host", "127.0.0.3"));
  // The empty entry stores nothing and so covers the missing port; "0" and "abc" must lead to the
  // same 587.
  for (const char* port : {"", "0", "abc"}) {
    if (*port) {
      ASSERT_TRUE(store.Set("smtp_port", port));
    }
    auto st = sender.Send(m);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().message, HasSubstr("port 587")) << port;
  }
  ASSERT_TRUE(store.Set("smtp_port", "465"));
  auto st = sender.Send(m);
  ASSERT_FALSE(st);
  // With port 465 the error comes from a TLS dial, so the connection is encrypted from the start.
  EXPECT_THAT(st.error().message, HasSubstr("smtp tls dial: "));
  EXPECT_THAT(st.error().message, HasSubstr("port 465"));
}

TEST(PruneLoop, RemovesOldRowsAtOnceOrNeverWithoutRetention) {
  auto t = db::testing::NewTempDB();
  email::SQLRecorder rec(t->db);
  auto now = std::chrono::system_clock::now();
  // The two rows lie a day on either side of the 90-day limit used below, so exactly one may go.
  ASSERT_TRUE(rec.Record("a@example.org", "s", "sent", "", now - 91 * 24h));
  ASSERT_TRUE(rec.Record("b@example.org", "s", "sent", "", now - 89 * 24h));
  std::stop_source stopped;
  // The loop checks for stop only after its body, so a token already stopped gives one round and
  // no 24-hour wait.
  stopped.request_stop();  // one prune, then the loop ends
  log::LogCapture logs;
  runEmailLogPruneLoop(stopped.get_token(), rec, 0h, 24h);
  // Zero retention returns before the first prune, so even the 91-day-old row is still there.
  EXPECT_EQ(t->db->QueryRow("SELECT COUNT(*) FROM sent_emails")->Int(0), 2);
  runEmailLogPruneLoop(stopped.get_token(), rec, 90 * 24h, 24h);
  EXPECT_EQ(t->db->QueryRow("SELECT COUNT(*) FROM sent_emails")->Int(0), 1);
  EXPECT_THAT(logs.Text(), HasSubstr("level=INFO msg=\"email: pruned delivery log\" removed=1 olderThan=2160h0m0s"));
  runEmailLogPruneLoop(stopped.get_token(), rec, 90 * 24h, 24h);
  EXPECT_EQ(logs.Count("pruned delivery log"), 1);  // nothing removed, nothing logged
}

}  // namespace
}  // namespace kamvoral::app
