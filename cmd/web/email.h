// The e-mail side of the running program: the one mailer over a sender that reads the SMTP
// settings of "default" at every delivery, the delivery-log prune loop and the reminder digest
// loop, which sends the installation's owner the open reminders at the chosen cadence.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/config.h"
#include "internal/db/db.h"
#include "internal/email/mailer.h"
#include "internal/email/message.h"
#include "internal/settings/settings.h"

namespace kamvoral::app {

// Delivers over SMTP with the settings of "default" as they are at that moment (smtp_host,
// smtp_port with 587 when missing, not a number or 0, smtp_username, smtp_password, smtp_from),
// or to the log when no host is set. A setting that cannot be read counts as empty.
class settingsSender final : public email::Sender {
 public:
  explicit settingsSender(std::shared_ptr<db::DB> db);
  Status Send(const email::Message& m) override;

 private:
  settings::Store store_;
};

// How the digest hands over its mail: the outcome is reported once it is known (at once for a
// sender that delivers itself, later for the mailer).
using DigestSender = std::function<Status(const email::Message&, email::Outcome)>;

// One look at the digest, as of now: nothing without notify_reminders, notify_email or
// smtp_host, nothing while the cadence since last_reminder_digest_at has not passed, nothing
// when no reminder is open. Otherwise the digest goes to the sender and the time stamp is
// written; a digest that ends up failed or suppressed gives the time stamp back, so the next
// sweep tries again. local_base is "http://localhost:PORT", used unless public_url is set.
void localReminderDigestSweep(const std::shared_ptr<db::DB>& db, const DigestSender& send,
                              std::string_view local_base, std::chrono::system_clock::time_point now);

// Prunes once now and then every period, until stop; nothing at all when retention is not
// above 0.
void runEmailLogPruneLoop(std::stop_token stop, email::SQLRecorder& rec, std::chrono::hours retention,
                          std::chrono::nanoseconds period);

// The running e-mail side.
struct LocalEmail {
  std::shared_ptr<email::Mailer> mailer;
  // Start-up tells the digest loop the port the server listens on; its first sweep waits for it.
  std::function<void(int port)> listening;
  // Ends both loops and waits for them; safe to call more than once.
  std::function<void()> stop;
};

// Builds the mailer (queue 256, the caps and pause of the configuration) over a settingsSender
// and the delivery log, and starts the prune loop and the digest loop (each at once, then every
// 24 h), both ending with root.
LocalEmail startLocalEmail(std::stop_token root, std::shared_ptr<db::DB> db, const config::Config& cfg);

}  // namespace kamvoral::app
