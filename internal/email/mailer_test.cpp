#include "internal/email/mailer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/log_capture.h"
#include "internal/db/testing.h"

namespace kamvoral::email {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Counts what it is given; holds every Send while the gate is closed; fails for "fail@".
class FakeSender final : public Sender {
 public:
  Status Send(const Message& m) override {
    std::unique_lock l(mu_);
    arrived_++;
    changed_.notify_all();
    changed_.wait(l, [&] { return open_; });
    if (m.To.starts_with("fail@")) return Fail("550 5.1.1 no such user");
    sent_.push_back(m.To);
    return Ok();
  }
  void Close() {
    std::lock_guard l(mu_);
    open_ = false;
  }
  void Open() {
    std::lock_guard l(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until n mails reached the sender.
  bool WaitArrived(int n) {
    std::unique_lock l(mu_);
    return changed_.wait_for(l, 5s, [&] { return arrived_ >= n; });
  }
  std::vector<std::string> Sent() {
    std::lock_guard l(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = true;
  int arrived_ = 0;
  std::vector<std::string> sent_;
};

// A delivery log that cannot count, and optionally cannot write either.
class BrokenRecorder final : public Recorder {
 public:
  bool fail_record = false;
  std::atomic<int> records{0};
  Result<int64_t> CountSentSince(std::string_view, std::chrono::system_clock::time_point) override {
    return Fail("database is locked");
  }
  Result<int64_t> CountSentSinceAll(std::chrono::system_clock::time_point) override { return Fail("database is locked"); }
  Status Record(std::string_view, std::string_view, std::string_view, std::string_view,
                std::chrono::system_clock::time_point) override {
    records++;
    if (fail_record) return Fail("disk I/O error");
    return Ok();
  }
};

Message To(std::string to) {
  Message m;
  m.To = std::move(to);
  m.Subject = "Anstehende Auto-Termine";
  return m;
}

class MailerTest : public ::testing::Test {
 protected:
  std::unique_ptr<db::testing::TempDB> t_ = db::testing::NewTempDB();
  std::shared_ptr<SQLRecorder> rec_ = std::make_shared<SQLRecorder>(t_->db);
  std::shared_ptr<FakeSender> sender_ = std::make_shared<FakeSender>();

  // "recipient|status|error" of every row, in order.
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    auto rows = t_->db->Query("SELECT recipient, status, COALESCE(error, 'NULL') FROM sent_emails ORDER BY id");
    for (const auto& r : rows.value()) out.push_back(r.Text(0) + "|" + r.Text(1) + "|" + r.Text(2));
    return out;
  }
  void Insert(const std::string& to, std::string_view st, std::chrono::system_clock::time_point at) {
    ASSERT_TRUE(rec_->Record(to, "old", st, "", at));
  }
};

TEST_F(MailerTest, DeliversInOrderAndRecordsEveryOutcome) {
  log::LogCapture logs;
  std::vector<std::string> outcomes;
  std::mutex mu;
  auto mailer = NewMailer(sender_, rec_, {});
  for (const char* to : {"a@example.org", "fail@example.org", "b@example.org"}) {
    ASSERT_TRUE(mailer->Send(To(to), [&](std::string_view st) {
      std::lock_guard l(mu);
      outcomes.emplace_back(st);
    }));
  }
  mailer->Close();
  EXPECT_THAT(sender_->Sent(), ElementsAre("a@example.org", "b@example.org"));
  EXPECT_THAT(Rows(), ElementsAre("a@example.org|sent|NULL", "fail@example.org|failed|550 5.1.1 no such user",
                                  "b@example.org|sent|NULL"));
  EXPECT_THAT(outcomes, ElementsAre("sent", "failed", "sent"));
  EXPECT_THAT(logs.Text(), HasSubstr("level=ERROR msg=\"email: send failed\" error=\"550 5.1.1 no such user\" "
                                     "to=fail@example.org subject=\"Anstehende Auto-Termine\""));

  // After Close nothing is taken, sent or written.
  ASSERT_TRUE(mailer->Send(To("late@example.org")));
  EXPECT_EQ(Rows().size(), 3u);
  EXPECT_EQ(sender_->Sent().size(), 2u);
}

TEST_F(MailerTest, AFullQueueDropsAndRecords) {
  log::LogCapture logs;
  sender_->Close();
  auto mailer = NewMailer(sender_, rec_, {});  // QueueSize 0: 256
  ASSERT_TRUE(mailer->Send(To("busy@example.org")));
  ASSERT_TRUE(sender_->WaitArrived(1));  // the worker holds the first mail
  for (int i = 0; i < 256; i++) ASSERT_TRUE(mailer->Send(To("q@example.org")));
  std::string seen;
  ASSERT_TRUE(mailer->Send(To("over@example.org"), [&](std::string_view st) { seen = st; }));
  EXPECT_EQ(seen, "suppressed_queue_full");
  EXPECT_THAT(Rows(), ElementsAre("over@example.org|suppressed_queue_full|NULL"));
  EXPECT_EQ(logs.Count("email: queue full, dropping message"), 1);
  EXPECT_THAT(logs.Text(), HasSubstr("to=over@example.org subject=\"Anstehende Auto-Termine\""));
  sender_->Open();
  mailer->Close();
  EXPECT_EQ(sender_->Sent().size(), 257u);
}

TEST_F(MailerTest, CapsCountOnlySentRowsInTheirWindows) {
  log::LogCapture logs;
  auto now = std::chrono::system_clock::now();
  Insert("a@example.org", status::kSent, now - 2h);
  Insert("b@example.org", status::kSent, now - 23h);
  Insert("c@example.org", status::kFailed, now - 1h);
  Insert("c@example.org", status::kSuppressedDaily, now - 1h);
  Insert("d@example.org", status::kSent, now - 25h);  // outside the window
  auto mailer = NewMailer(sender_, rec_, {.DailyCap = 2});
  mailer->Send(To("e@example.org"));
  mailer->Close();
  EXPECT_THAT(sender_->Sent(), IsEmpty());
  EXPECT_EQ(Rows().back(), "e@example.org|suppressed_daily|NULL");
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"email: daily cap reached, suppressing\" to=e@example.org cap=2"));

  // Ten within the hour to one address: the eleventh is held back, another address goes out.
  ASSERT_TRUE(t_->db->Exec("DELETE FROM sent_emails"));
  for (int i = 0; i < 9; i++) Insert("a@example.org", status::kSent, now - 50min);
  Insert("a@example.org", status::kSent, now - 61min);  // just outside the hour
  auto per = NewMailer(sender_, rec_, {.PerRecipientHour = 10});
  per->Send(To("a@example.org"));  // the tenth within the hour
  per->Send(To("a@example.org"));
  per->Send(To("b@example.org"));
  per->Close();
  EXPECT_THAT(sender_->Sent(), ElementsAre("a@example.org", "b@example.org"));
  auto rows = Rows();
  EXPECT_THAT(std::vector<std::string>(rows.end() - 3, rows.end()),
              ElementsAre("a@example.org|sent|NULL", "a@example.org|suppressed_recipient|NULL", "b@example.org|sent|NULL"));
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"email: per-recipient cap reached, suppressing\" to=a@example.org cap=10"));
}

TEST_F(MailerTest, NoCapWithoutALimitOrALog) {
  auto now = std::chrono::system_clock::now();
  for (int i = 0; i < 3; i++) Insert("a@example.org", status::kSent, now - 1min);
  auto open = NewMailer(sender_, rec_, {.DailyCap = 0, .PerRecipientHour = 0});
  open->Send(To("a@example.org"));
  open->Close();
  auto unlogged = NewMailer(sender_, nullptr, {.DailyCap = 1, .PerRecipientHour = 1});
  unlogged->Send(To("a@example.org"));
  unlogged->Close();
  EXPECT_EQ(sender_->Sent().size(), 2u);
  EXPECT_EQ(Rows().size(), 4u);  // the mailer without a log wrote nothing

  // A log that cannot count lets mail through; one that cannot write is reported.
  log::LogCapture logs;
  auto broken = std::make_shared<BrokenRecorder>();
  broken->fail_record = true;
  auto m = NewMailer(sender_, broken, {.DailyCap = 1, .PerRecipientHour = 1});
  m->Send(To("a@example.org"));
  m->Close();
  EXPECT_EQ(sender_->Sent().size(), 3u);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"email: record delivery failed\" error=\"disk I/O error\" "
                                     "to=a@example.org status=sent"));
}

TEST_F(MailerTest, CloseDrainsWithoutPausesAndGivesUpAfterItsWait) {
  log::LogCapture logs;
  sender_->Close();
  auto mailer = NewMailer(sender_, rec_, {.MinInterval = 1h, .CloseWait = 5s});
  for (int i = 0; i < 3; i++) mailer->Send(To("a@example.org"));
  ASSERT_TRUE(sender_->WaitArrived(1));
  std::thread release([&] {
    std::this_thread::sleep_for(50ms);
    sender_->Open();
  });
  EXPECT_TRUE(mailer->Close());  // an hour's pause would outlast the wait
  release.join();
  EXPECT_EQ(sender_->Sent().size(), 3u);
  EXPECT_EQ(logs.Count("drain timed out"), 0);
  mailer->Close();  // a second Close returns at once

  auto stuck_sender = std::make_shared<FakeSender>();
  stuck_sender->Close();
  // The stop of the program may leave less than the mailer's own wait.
  auto stuck = NewMailer(stuck_sender, rec_, {.CloseWait = 1h});
  stuck->Send(To("b@example.org"));
  ASSERT_TRUE(stuck_sender->WaitArrived(1));
  EXPECT_FALSE(stuck->Close(100ms));
  EXPECT_EQ(logs.Count("level=WARN msg=\"email: mailer drain timed out; some queued mail may not have been sent\"\n"), 1);
  stuck_sender->Open();  // the worker finishes in the background
  for (int i = 0; i < 1000 && stuck_sender->Sent().empty(); i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stuck_sender->Sent().size(), 1u);
}

// Leaves something on the worker's thread that is cleaned up only as the thread ends, slowly,
// as a library's per-thread state is (the random generators of the MIME boundary).
class ThreadStateSender final : public Sender {
 public:
  struct Cleanup {
    std::atomic<bool>* ended = nullptr;
    ~Cleanup() {
      std::this_thread::sleep_for(100ms);
      if (ended) ended->store(true);
    }
  };
  explicit ThreadStateSender(std::atomic<bool>* ended) : ended_(ended) {}
  Status Send(const Message&) override {
    thread_local Cleanup state;
    state.ended = ended_;
    return Ok();
  }

 private:
  std::atomic<bool>* ended_;
};

TEST_F(MailerTest, CloseReturnsAfterTheWorkerThreadEnded) {
  // Otherwise the process may exit while the thread still tears down its state.
  std::atomic<bool> ended{false};
  auto mailer = NewMailer(std::make_shared<ThreadStateSender>(&ended), rec_, {});
  ASSERT_TRUE(mailer->Send(To("a@example.org")));
  mailer->Close();
  EXPECT_TRUE(ended.load());
  EXPECT_THAT(Rows(), ElementsAre("a@example.org|sent|NULL"));
}

TEST_F(MailerTest, PruneRemovesExactlyTheOlderRows) {
  auto now = std::chrono::system_clock::now();
  Insert("a@example.org", status::kSent, now - 91 * 24h);
  Insert("b@example.org", status::kFailed, now - 90 * 24h - 1min);
  Insert("c@example.org", status::kSent, now - 89 * 24h);
  auto removed = rec_->PruneBefore(now - 90 * 24h);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 2);
  EXPECT_THAT(Rows(), ElementsAre("c@example.org|sent|NULL"));
}

TEST(LogTime, UTCWithAZInOneWidth) {
  using std::chrono::system_clock;
  EXPECT_EQ(FormatLogTime(system_clock::from_time_t(1772543109)), "2026-03-03T13:05:09.000Z");
  EXPECT_EQ(FormatLogTime(system_clock::from_time_t(1772543109) + 5ms), "2026-03-03T13:05:09.005Z");
  // Across the end of summer time the text order stays the time order.
  auto before = system_clock::from_time_t(1792976400);  // 2026-10-25 00:20 UTC, 02:20 CEST
  auto after = before + 1h;                              // 02:20 CET, local clock repeats
  EXPECT_LT(FormatLogTime(before), FormatLogTime(after));
}

}  // namespace
}  // namespace kamvoral::email
