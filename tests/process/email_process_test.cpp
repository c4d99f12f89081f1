// The built binary against the SMTP sink: the reminder digest at start, its cadence and
// switches, the caps of the delivery queue, a refused recipient and the pruning of the delivery
// log. TZ is pinned to Europe/Zurich.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/db/testing.h"
#include "internal/email/mailer.h"
#include "internal/email/mime.h"
#include "internal/email/testing.h"
#include "internal/settings/settings.h"
#include "tests/fakes/smtp_sink.h"

namespace kamvoral {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;
using kamvoral::testing::SinkOptions;
using kamvoral::testing::SMTPSink;

// Runs the built server as a child process against an SMTP sink living in the test, with one
// database file between them. A test first writes settings and back-dated log rows through its own
// handle, then lets Serve start the server, wait for an effect and stop it. Afterwards it compares
// the sink's messages, the delivery log and the stored digest stamp. A sink has to exist before
// Serve, since creating it stores the port the server will deliver to, and it has to stay alive
// until Serve has returned.
class EmailProcessTest : public ::testing::Test {
 protected:
  // The zone set here is for the test process, whose C library takes up the change only with
  // tzset; Serve hands the child its own TZ.
  void SetUp() override {
    ::setenv("TZ", "Europe/Zurich", 1);
    ::tzset();
    auto db = db::Open(path_);
    ASSERT_TRUE(db) << db.error().message;
    db_ = *db;
    Set("notify_email", "owner@example.org");
    Set("smtp_host", "127.0.0.1");
    // A due date in 2020 is past whenever the test runs, so the digest has something to report
    // unless a test moves the date.
    ASSERT_TRUE(db_->Exec("INSERT INTO cars (id, name, make, model, model_year, mfk_next_due, owner_profile_id) "
                          "VALUES ('c1', 'Audi Q4 e-tron', 'Audi', 'Q4 e-tron', 2022, '2020-01-01', 'default')"));
  }
  // Runs even when SetUp stopped early, hence the check that a database was opened at all.
  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "server logs:\n%s\nsink events:\n%s\n", logs_.c_str(), events_.c_str());
    if (db_) (void)db_->Close();
  }

  void Set(const std::string& key, const std::string& value) {
    // A failed assertion here leaves only this helper: the test is marked as failed but goes on.
    ASSERT_TRUE(settings::New(db_, "default").Set(key, value)) << key;
  }
  std::optional<std::string> Stamp() {
    auto v = settings::New(db_, "default").Get("last_reminder_digest_at");
    return v ? std::optional<std::string>(*v) : std::nullopt;
  }
  // Stores a delivery as if it had happened `ago` before now, to give the caps and the pruning a
  // past to work on.
  void Row(const std::string& to, std::string_view status, std::chrono::system_clock::duration ago) {
    email::SQLRecorder rec(db_);
    ASSERT_TRUE(rec.Record(to, "earlier", status, "", std::chrono::system_clock::now() - ago));
  }
  // "recipient|subject|status|error" of the delivery log, in order.
  std::vector<std::string> Log() {
    std::vector<std::string> out;
    // Ordering by id gives the order of insertion, not of the time stamps, so the last entry is
    // the newest row even after a back-dated one. COALESCE makes a missing error read as NULL,
    // distinct from an empty text.
    auto rows = db_->Query("SELECT recipient, subject, status, COALESCE(error, 'NULL') FROM sent_emails ORDER BY id");
    for (const auto& r : rows.value()) out.push_back(r.Text(0) + "|" + r.Text(1) + "|" + r.Text(2) + "|" + r.Text(3));
    return out;
  }
  // Each sink gets an event file of its own through n_. The caller owns the sink; sinks_ only
  // keeps a pointer from which Serve collects the events.
  std::unique_ptr<SMTPSink> Sink(SinkOptions o = {}) {
    auto s = std::make_unique<SMTPSink>(dir_.File("events" + std::to_string(n_++)), o);
    EXPECT_TRUE(s->Error().empty()) << s->Error();
    Set("smtp_port", std::to_string(s->Port()));
    sinks_.push_back(s.get());
    return s;
  }

  // Runs the server while `during` runs (it gets the port), then stops it with SIGTERM and
  // returns its log. The clean-up step ends the loops and drains the queue before it exits.
  std::string Serve(const std::vector<std::string>& env, const std::function<void(int)>& during) {
    std::vector<std::string> full = {"OPEN_BROWSER=false", "TZ=Europe/Zurich"};
    full.insert(full.end(), env.begin(), env.end());
    // Port 0 lets the system pick a free port, so the real one has to be read from the log:
    // "addr=[::]:41234" yields 41234.
    auto child = kamvoral::testing::Spawn({KAMVORAL_BINARY, "-port", "0", "-db", path_}, full);
    EXPECT_GT(child.pid, 0);
    std::string log;
    int port = 0;
    std::regex listening("msg=\"server listening\" addr=\\[::\\]:(\\d+)");
    for (std::string line; port == 0;) {
      line = child.ReadLine();
      if (line.empty()) break;  // its output ended: it did not start
      log += line + "\n";
      std::smatch m;
      if (std::regex_search(line, m, listening)) port = std::stoi(m[1]);
      // Output without the listening line is given up after 100000 bytes; port then stays 0 and
      // `during` is not run.
      if (log.size() > 100000) break;
    }
    // Not a fatal check, so that the child is still stopped and waited for below.
    EXPECT_GT(port, 0) << log;
    if (port > 0) during(port);
    child.Kill(SIGTERM);
    // Reads to the end of the output before waiting, so the returned log includes the lines
    // written during the stop.
    for (std::string line = child.ReadLine(); !line.empty(); line = child.ReadLine()) log += line + "\n";
    int status = child.Wait();
    // Every run thus also checks that the server exits by itself with code 0 after SIGTERM.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    logs_ += "--- run\n" + log;
    for (const auto& sink : sinks_) {
      for (const auto& e : sink->Events()) events_ += e.dump() + "\n";
    }
    return log;
  }
  // Waits until the delivery log holds n rows (another process writes them).
  void WaitRows(size_t n) {
    // At most 600 waits of 50 ms, about 30 s. Running out of time is not reported here; the
    // caller's next check on the log shows it.
    for (int i = 0; i < 600 && Log().size() < n; i++) std::this_thread::sleep_for(50ms);
  }
  // Long enough for the first sweep of an idle server to have run.
  static void Settle() { std::this_thread::sleep_for(1500ms); }

  // Declared before path_, whose initializer uses it, and therefore destroyed after db_.
  db::testing::TempDir dir_;
  std::string path_ = dir_.File("kamvoral.db");
  std::shared_ptr<db::DB> db_;
  int n_ = 0;
  std::vector<const SMTPSink*> sinks_;  // owned by the tests, which outlive every Serve
  std::string logs_, events_;
};

TEST_F(EmailProcessTest, DigestAtStartThenAtItsCadence) {
  auto sink = Sink();
  int port = 0;
  Serve({}, [&](int p) {
    port = p;
    // The wait belongs inside the run: the server is stopped as soon as this function returns.
    sink->WaitMessages(1, 30s);
  });
  auto msgs = sink->Messages();
  ASSERT_EQ(msgs.size(), 1u);
  auto top = email::testing::ParsePart(msgs[0]);
  EXPECT_EQ(email::testing::DecodeWords(top.Header("Subject")), "Anstehende Auto-Termine");
  // The links carry the port the system picked, which is why the run hands it out.
  EXPECT_EQ(top.Header("List-Unsubscribe"), "<http://localhost:" + std::to_string(port) + "/settings?tab=notifications>");
  EXPECT_THAT(email::testing::DecodeQP(msgs[0]), HasSubstr("http://localhost:" + std::to_string(port) + "/termine"));
  EXPECT_EQ(sink->Of("rcpt")[0]["address"], "owner@example.org");
  EXPECT_THAT(Log(), ::testing::ElementsAre("owner@example.org|Anstehende Auto-Termine|sent|NULL"));
  auto stamp = Stamp();
  ASSERT_TRUE(stamp);
  // Local time with a numeric offset, as in 2026-01-01T08:00:00+01:00; a stamp ending in Z would
  // not match.
  EXPECT_TRUE(std::regex_match(*stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"))) << *stamp;

  // Again at once: weekly when no cadence is stored, so nothing.
  Serve({}, [&](int) { Settle(); });
  // The sink counts over all runs, so a total still at 1 means the second run sent nothing.
  EXPECT_EQ(sink->Messages().size(), 1u);

  // Daily, and the last digest 25 hours ago: another one.
  Set("reminder_digest_cadence", "daily");
  Set("last_reminder_digest_at", email::formatRFC3339(std::chrono::system_clock::now() - 25h));
  Serve({}, [&](int) { sink->WaitMessages(2, 30s); });
  EXPECT_EQ(sink->Messages().size(), 2u);
}

TEST_F(EmailProcessTest, NoDigestWhenSwitchedOffWithoutServerOrNothingOpen) {
  auto sink = Sink();
  Set("notify_reminders", "false");
  Serve({}, [&](int) { Settle(); });
  EXPECT_THAT(sink->Messages(), IsEmpty());

  Set("notify_reminders", "true");
  Set("smtp_host", "");
  Serve({}, [&](int) { Settle(); });
  EXPECT_THAT(sink->Messages(), IsEmpty());
  EXPECT_THAT(Log(), IsEmpty());  // not even a log-sender row

  // The server is set again, so that only the car's date is left to hold the digest back.
  Set("smtp_host", "127.0.0.1");
  ASSERT_TRUE(db_->Exec("UPDATE cars SET mfk_next_due = '2029-06-01'"));
  // A known text shows that a run which sends nothing leaves the stamp untouched.
  Set("last_reminder_digest_at", "2026-01-01T08:00:00+01:00");
  Serve({}, [&](int) { Settle(); });
  EXPECT_THAT(sink->Messages(), IsEmpty());
  EXPECT_EQ(Stamp(), "2026-01-01T08:00:00+01:00");
}

TEST_F(EmailProcessTest, CapsSuppressAndTheStampIsNotKept) {
  auto sink = Sink();
  Row("owner@example.org", email::status::kSent, 10min);
  // The row from 10 minutes ago uses up the allowance of 1. Two rows are awaited: that one and the
  // suppressed digest.
  Serve({"EMAIL_PER_RECIPIENT_HOURLY=1"}, [&](int) { WaitRows(2); });
  EXPECT_EQ(Log().back(), "owner@example.org|Anstehende Auto-Termine|suppressed_recipient|NULL");
  EXPECT_THAT(sink->Messages(), IsEmpty());
  // Without a stamp the digest is still due, so the next run tries it again.
  EXPECT_EQ(Stamp(), std::nullopt);

  Row("someone@example.org", email::status::kSent, 3h);
  // The per-recipient cap is taken out of play, so the daily one decides. The fourth row is the
  // new digest, after two sent rows and the earlier suppressed one.
  Serve({"EMAIL_PER_RECIPIENT_HOURLY=0", "EMAIL_DAILY_CAP=1"}, [&](int) { WaitRows(4); });
  EXPECT_EQ(Log().back(), "owner@example.org|Anstehende Auto-Termine|suppressed_daily|NULL");
  EXPECT_THAT(sink->Messages(), IsEmpty());
  EXPECT_EQ(Stamp(), std::nullopt);
}

TEST_F(EmailProcessTest, ARefusedRecipientIsAFailedRow) {
  auto sink = Sink({.reject_rcpt = true});
  std::string log = Serve({}, [&](int) { WaitRows(1); });
  auto rows = Log();
  // Read after the process has ended, so a second attempt would show as another row.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_THAT(rows[0], HasSubstr("|failed|550"));
  EXPECT_THAT(rows[0], HasSubstr("mailbox unavailable in the test sink"));
  EXPECT_THAT(log, HasSubstr("level=ERROR msg=\"email: send failed\""));
  EXPECT_THAT(log, HasSubstr("to=owner@example.org subject=\"Anstehende Auto-Termine\""));
  EXPECT_EQ(Stamp(), std::nullopt);
}

TEST_F(EmailProcessTest, OldDeliveryLogRowsArePrunedAtStart) {
  // With reminders off no digest adds a row, and the counts below depend on the pruning alone.
  Set("notify_reminders", "false");
  // 91 and 89 days lie on either side of the 90 days kept in the second run; with 0 in the first
  // run both rows stay.
  Row("a@example.org", email::status::kSent, 91 * 24h);
  Row("b@example.org", email::status::kSent, 89 * 24h);
  std::string kept = Serve({"EMAIL_LOG_RETENTION_DAYS=0"}, [&](int) { Settle(); });
  EXPECT_EQ(Log().size(), 2u);
  EXPECT_THAT(kept, Not(HasSubstr("pruned delivery log")));
  std::string pruned = Serve({"EMAIL_LOG_RETENTION_DAYS=90"}, [&](int) { Settle(); });
  EXPECT_THAT(Log(), ::testing::ElementsAre("b@example.org|earlier|sent|NULL"));
  // 90 days of 24 hours are logged as 2160h0m0s.
  EXPECT_THAT(pruned, HasSubstr("level=INFO msg=\"email: pruned delivery log\" removed=1 olderThan=2160h0m0s"));
}

// A delivery stuck at the stop (a server that never greets) is given up before the process
// ends, and its time-out is in the log.
TEST_F(EmailProcessTest, ADrainStuckAtTheStopIsLoggedBeforeTheEnd) {
  auto sink = Sink({.hang = true});
  std::chrono::steady_clock::time_point stopped;
  std::string log = Serve({}, [&](int) {
    // The stop must come while the delivery is under way, so this waits up to about 30 s for the
    // server to connect.
    for (int i = 0; i < 600 && sink->Of("connect").empty(); i++) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(sink->Of("connect").empty()) << "the digest never reached the sink";
    // Taken as the last step before SIGTERM, so the measured time covers the drain, the clean-up
    // and the exit.
    stopped = std::chrono::steady_clock::now();
  });
  const auto took = std::chrono::steady_clock::now() - stopped;
  EXPECT_THAT(log, HasSubstr("level=WARN msg=\"email: mailer drain timed out; some queued mail may not have been sent\""));
  EXPECT_THAT(log, HasSubstr("msg=\"cleanup complete\""));
  EXPECT_LT(took, 10s);
}

}  // namespace
}  // namespace kamvoral
