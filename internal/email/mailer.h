// The delivery queue: Send only puts a mail into a bounded queue and returns at once; one worker
// takes the mails in order, applies the daily cap over all recipients and the hourly cap per
// recipient (both counted over delivered mail in the delivery log when the mail leaves the
// queue), pauses after every mail, hands it to the real sender and records every outcome in
// the delivery log, the table sent_emails.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "internal/base/result.h"
#include "internal/db/db.h"
#include "internal/email/message.h"

namespace kamvoral::email {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// Statuses of the delivery log; only kSent counts towards the caps.
namespace status {
inline constexpr std::string_view kSent = "sent";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kSuppressedDaily = "suppressed_daily";
inline constexpr std::string_view kSuppressedRecipient = "suppressed_recipient";
inline constexpr std::string_view kSuppressedQueueFull = "suppressed_queue_full";
}  // namespace status

struct MailerConfig {
  int QueueSize = 0;         // 0 or less: 256
  int64_t DailyCap = 0;      // sent mails to anyone in the last 24 h; 0 or less: no cap
  int64_t PerRecipientHour = 0;  // sent mails to one recipient in the last hour; 0 or less: no cap
  std::chrono::nanoseconds MinInterval{0};  // pause after each dequeued mail
  std::chrono::milliseconds CloseWait{10000};  // how long Close waits for the drain
};

// The delivery log as the mailer uses it.
class Recorder {
 public:
  virtual ~Recorder() = default;
  // Rows of exactly this recipient with status sent, at or after since.
  virtual Result<int64_t> CountSentSince(std::string_view recipient, std::chrono::system_clock::time_point since) = 0;
  virtual Result<int64_t> CountSentSinceAll(std::chrono::system_clock::time_point since) = 0;
  // Appends one row; an empty error text is stored as NULL.
  virtual Status Record(std::string_view recipient, std::string_view subject, std::string_view status,
                        std::string_view error, std::chrono::system_clock::time_point at) = 0;
};

// The delivery log in sent_emails. Times are stored as UTC text with a "Z"
// ("2026-03-03T13:05:09.123Z"), one width for all, so text order is time order across changes
// of daylight-saving time.
class SQLRecorder final : public Recorder {
 public:
  explicit SQLRecorder(std::shared_ptr<db::DB> db) : db_(std::move(db)) {}
  Result<int64_t> CountSentSince(std::string_view recipient, std::chrono::system_clock::time_point since) override;
  Result<int64_t> CountSentSinceAll(std::chrono::system_clock::time_point since) override;
  Status Record(std::string_view recipient, std::string_view subject, std::string_view status,
                std::string_view error, std::chrono::system_clock::time_point at) override;
  // Deletes the rows written before cutoff; their number.
  Result<int64_t> PruneBefore(std::chrono::system_clock::time_point cutoff);

 private:
  std::shared_ptr<db::DB> db_;
};

// The form of sent_emails.created_at and of every bound cut-off.
std::string FormatLogTime(std::chrono::system_clock::time_point t);

// What became of a queued mail: one of the statuses above.
using Outcome = std::function<void(std::string_view status)>;

class Mailer final : public Sender {
 public:
  ~Mailer() override;
  Mailer(const Mailer&) = delete;
  Mailer& operator=(const Mailer&) = delete;

  // Never blocks and always succeeds: the mail is queued, or dropped (logged, and recorded as
  // suppressed_queue_full) when the queue is full, or dropped silently after Close.
  Status Send(const Message& m) override;
  // The same, and outcome is called once with the mail's status when it has been delivered,
  // suppressed or dropped (on the worker, or at once for a full queue). Not called for a mail
  // offered after Close.
  Status Send(const Message& m, Outcome outcome);

  // Stops intake and waits at most CloseWait (10 s) for the worker to deliver what is queued; later calls
  // only wait. When the worker has drained the queue, Close returns only after its thread has
  // ended, so nothing of it runs on while the process exits; on the time-out the worker goes on
  // in the background. True when the queue was drained.
  bool Close();
  // The same, waiting at most `most` (and never longer than CloseWait): the program's stop
  // gives the drain what is left of its time, so that a time-out is still logged before the end.
  bool Close(std::chrono::milliseconds most);

  struct State;

 private:
  friend std::shared_ptr<Mailer> NewMailer(std::shared_ptr<Sender>, std::shared_ptr<Recorder>, MailerConfig, Clock);
  Mailer(std::shared_ptr<State> s, std::thread worker) : s_(std::move(s)), worker_(std::move(worker)) {}
  // Joins the worker's thread once it has drained the queue.
  void joinWorker();

  std::shared_ptr<State> s_;
  std::mutex join_mu_;
  std::thread worker_;  // guarded by join_mu_
};

// Starts the one worker before returning. recorder may be null (no caps, no log rows); clock
// defaults to the system clock.
std::shared_ptr<Mailer> NewMailer(std::shared_ptr<Sender> sender, std::shared_ptr<Recorder> recorder,
                                  MailerConfig cfg, Clock clock = nullptr);

}  // namespace kamvoral::email
