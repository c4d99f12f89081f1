/*
 * Passes mail through a bounded queue to one worker thread and keeps the log rows from which its
 * caps are computed. The worker counts past rows, sends or suppresses the mail, writes a row and
 * then reports the status. As one thread does these steps in turn, the row of one mail is written
 * before the next is counted. Close sets stop, the worker drains the queue and sets done, and only
 * then is its thread joined.
 */
#include "internal/email/mailer.h"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "internal/base/log.h"

namespace kamvoral::email {

namespace {

constexpr int kDefaultQueueSize = 256;

using TimePoint = std::chrono::system_clock::time_point;

}  // namespace

std::string FormatLogTime(TimePoint t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  long frac = static_cast<long>(ms % 1000);
  // Division truncates toward zero, so times before 1970 leave a negative remainder: -1 ms gives 0
  // s and -1, corrected to second -1 and 999, hence 23:59:59.999.
  if (frac < 0) {
    frac += 1000;
    secs -= 1;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, frac);
}

Result<int64_t> SQLRecorder::CountSentSince(std::string_view recipient, TimePoint since) {
  auto row = db_->QueryRow("SELECT COUNT(*) FROM sent_emails WHERE recipient = ? AND status = ? AND created_at >= ?",
                           {recipient, status::kSent, FormatLogTime(since)});
  if (!row) return tl::unexpected(row.error());
  return row->Int(0);
}

Result<int64_t> SQLRecorder::CountSentSinceAll(TimePoint since) {
  auto row = db_->QueryRow("SELECT COUNT(*) FROM sent_emails WHERE status = ? AND created_at >= ?",
                           {status::kSent, FormatLogTime(since)});
  if (!row) return tl::unexpected(row.error());
  return row->Int(0);
}

Status SQLRecorder::Record(std::string_view recipient, std::string_view subject, std::string_view st,
                           std::string_view error, TimePoint at) {
  auto r = db_->Exec("INSERT INTO sent_emails (recipient, subject, status, error, created_at) VALUES (?, ?, ?, ?, ?)",
                     {recipient, subject, st, error.empty() ? db::Arg(nullptr) : db::Arg(error), FormatLogTime(at)});
  if (!r) return tl::unexpected(r.error());
  return Ok();
}

Result<int64_t> SQLRecorder::PruneBefore(TimePoint cutoff) {
  auto r = db_->Exec("DELETE FROM sent_emails WHERE created_at < ?", {FormatLogTime(cutoff)});
  if (!r) return tl::unexpected(r.error());
  return r->changes;
}

// Shared by the Mailer and its worker thread. mu guards queue, stop and done; the sender,
// recorder, configuration and clock are set before the thread starts and not reassigned, so they
// are read without it.
struct Mailer::State {
  std::shared_ptr<Sender> sender;
  std::shared_ptr<Recorder> rec;
  MailerConfig cfg;
  Clock now;

  std::mutex mu;
  std::condition_variable wake;  // a mail arrived, or stop
  std::condition_variable ended;
  std::deque<std::pair<Message, Outcome>> queue;
  size_t capacity = kDefaultQueueSize;
  bool stop = false;
  bool done = false;

  // A failed write is only logged: the callback still gets the status, but the missing row cannot
  // count towards later caps.
  void record(std::string_view st, std::string_view error, const Message& m) {
    if (!rec) return;
    if (auto r = rec->Record(m.To, m.Subject, st, error, now()); !r) {
      log::Error("email: record delivery failed", {{"error", r.error().message}, {"to", m.To}, {"status", st}});
    }
  }

  // Called without mu held, on the worker or on the thread of a Send that met a full queue, so
  // recorder, clock and callbacks may run on several threads at once. The row is written before
  // the callback runs.
  void finish(std::string_view st, std::string_view error, const Message& m, const Outcome& outcome) {
    record(st, error, m);
    if (outcome) outcome(st);
  }

  void deliver(const Message& m, const Outcome& outcome) {
    const TimePoint t = now();
    // A count that fails lets the mail through.
    if (rec && cfg.DailyCap > 0) {
      auto n = rec->CountSentSinceAll(t - std::chrono::hours(24));
      // With a cap of 2 and two sent rows in the window, 2 >= 2 holds back the third mail. This
      // check comes first, so a mail over both caps is recorded as suppressed_daily.
      if (n && *n >= cfg.DailyCap) {
        log::Warn("email: daily cap reached, suppressing", {{"to", m.To}, {"cap", cfg.DailyCap}});
        return finish(status::kSuppressedDaily, "", m, outcome);
      }
    }
    if (rec && cfg.PerRecipientHour > 0) {
      auto n = rec->CountSentSince(m.To, t - std::chrono::hours(1));
      if (n && *n >= cfg.PerRecipientHour) {
        log::Warn("email: per-recipient cap reached, suppressing", {{"to", m.To}, {"cap", cfg.PerRecipientHour}});
        return finish(status::kSuppressedRecipient, "", m, outcome);
      }
    }
    if (auto st = sender->Send(m); !st) {
      log::Error("email: send failed", {{"error", st.error().message}, {"to", m.To}, {"subject", m.Subject}});
      return finish(status::kFailed, st.error().message, m, outcome);
    }
    finish(status::kSent, "", m, outcome);
  }

  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      wake.wait(lock, [&] { return stop || !queue.empty(); });
      if (stop) break;
      auto item = std::move(queue.front());
      queue.pop_front();
      // Delivery runs unlocked, so Send can go on queueing while the sender is slow.
      lock.unlock();
      deliver(item.first, item.second);
      lock.lock();
      // The pause follows every dequeued mail, whatever became of it; stop cuts it short.
      if (cfg.MinInterval > std::chrono::nanoseconds::zero()) {
        // Send signals the same condition variable; testing only stop keeps a new mail from ending
        // the pause.
        wake.wait_for(lock, cfg.MinInterval, [&] { return stop; });
      }
    }
    // Drain what is left, without pauses.
    while (!queue.empty()) {
      auto item = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      deliver(item.first, item.second);
      lock.lock();
    }
    // Nothing can be queued any more: Send checks stop under the same mutex, and the queue was
    // just seen empty.
    done = true;
    ended.notify_all();
  }
};

std::shared_ptr<Mailer> NewMailer(std::shared_ptr<Sender> sender, std::shared_ptr<Recorder> recorder,
                                  MailerConfig cfg, Clock clock) {
  auto s = std::make_shared<Mailer::State>();
  s->sender = std::move(sender);
  s->rec = std::move(recorder);
  s->cfg = cfg;
  s->now = clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); });
  // The mail in the worker's hands no longer counts: with 256, one being sent and 256 waiting fit.
  s->capacity = cfg.QueueSize > 0 ? static_cast<size_t>(cfg.QueueSize) : kDefaultQueueSize;
  // The worker holds the state, so it may outlive a Close that gave up waiting.
  std::thread worker([s] { s->run(); });
  return std::shared_ptr<Mailer>(new Mailer(s, std::move(worker)));
}

Mailer::~Mailer() {
  bool closed;
  {
    std::lock_guard lock(s_->mu);
    closed = s_->stop;
  }
  if (!closed) Close();  // a mailer closed already is not waited for a second time
  joinWorker();
  std::lock_guard lock(join_mu_);
  if (worker_.joinable()) worker_.detach();  // it gave up waiting: the worker goes on alone
}

void Mailer::joinWorker() {
  {
    std::lock_guard lock(s_->mu);
    // A worker still draining is not joined, since that would block past the caller's time limit.
    if (!s_->done) return;
  }
  std::lock_guard lock(join_mu_);
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

Status Mailer::Send(const Message& m) { return Send(m, nullptr); }

Status Mailer::Send(const Message& m, Outcome outcome) {
  {
    std::lock_guard lock(s_->mu);
    if (s_->stop) return Ok();
    if (s_->queue.size() < s_->capacity) {
      s_->queue.emplace_back(m, std::move(outcome));
      s_->wake.notify_one();
      return Ok();
    }
  }
  log::Warn("email: queue full, dropping message", {{"to", m.To}, {"subject", m.Subject}});
  s_->finish(status::kSuppressedQueueFull, "", m, outcome);
  return Ok();
}

bool Mailer::Close() { return Close(s_->cfg.CloseWait); }

bool Mailer::Close(std::chrono::milliseconds most) {
  std::unique_lock lock(s_->mu);
  if (!s_->stop) {
    s_->stop = true;
    s_->wake.notify_all();
  }
  // The shorter limit wins: 100 ms against a CloseWait of 1 h waits 100 ms. An already drained
  // mailer passes at once.
  if (!s_->ended.wait_for(lock, std::min(most, s_->cfg.CloseWait), [&] { return s_->done; })) {
    log::Warn("email: mailer drain timed out; some queued mail may not have been sent");
    return false;
  }
  // joinWorker locks mu itself, and a std::mutex must not be locked twice by one thread.
  lock.unlock();
  joinWorker();
  return true;
}

}  // namespace kamvoral::email
