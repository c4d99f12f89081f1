/*
 * Builds the running mailer and two background loops: one prunes the delivery log, the other mails
 * a digest of open reminders. The digest loop waits until it is told the bound port, then sweeps
 * once a day; a sweep reads its settings afresh, so changes apply without a restart. Mail goes
 * from the sweep through a weakly held mailer to settingsSender, which picks SMTP or the log. The
 * time stamp in the settings table is the state shared between a sweep and the outcome callback
 * that may follow it, so undoing it is conditional on the value written.
 */
#include "cmd/web/email.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "features/tco/pages/reminders.h"
#include "features/tco/queries.h"
#include "internal/ai/request_layers.h"
#include "internal/base/log.h"
#include "internal/email/compose/compose.h"
#include "internal/email/mime.h"
#include "internal/email/smtp.h"
#include "internal/i18n/localizer.h"
#include "internal/model/date.h"

namespace kamvoral::app {

namespace {

using TimePoint = std::chrono::system_clock::time_point;

constexpr std::string_view kStampKey = "last_reminder_digest_at";
constexpr auto kLoopPeriod = std::chrono::hours(24);

// Folds a missing setting into "", so callers cannot tell it from one stored as empty.
std::string Read(const settings::Store& s, std::string_view key) { return s.Get(key).value_or(""); }

// Checks the shape before parsing: date, T, time with seconds and an offset are all required, so
// "gestern" or a bare date gives nullopt. The sweep then treats the digest as due.
std::optional<TimePoint> ParseRFC3339(std::string_view s) {
  static const std::regex shape(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$)");
  if (!std::regex_match(s.begin(), s.end(), shape)) return std::nullopt;
  auto t = model::ParseTime(s);
  if (!t) return std::nullopt;
  return std::chrono::time_point_cast<TimePoint::duration>(t->ToSysTime());
}

// Fixed lengths, not calendar steps: monthly is 30 days whatever the month.
std::chrono::hours CadenceInterval(std::string_view cadence) {
  if (cadence == "daily") return std::chrono::hours(24);
  if (cadence == "monthly") return std::chrono::hours(24 * 30);
  return std::chrono::hours(24 * 7);  // weekly, missing, or anything else
}

// Gives the time stamp back when the digest it stands for was not delivered: the earlier value
// again, or none, unless a later sweep has written another stamp meanwhile.
void RestoreStamp(const std::shared_ptr<db::DB>& db, const std::string& written, const std::optional<std::string>& before,
                  std::string_view outcome) {
  // Both statements also match on the written value, so a stamp set by another sweep is left
  // alone. This also makes a second call for the same digest harmless: once the earlier value is
  // back, the condition no longer matches.
  auto r = before ? db->Exec("UPDATE settings SET value = ?, updated_at = CURRENT_TIMESTAMP "
                             "WHERE profile_id = 'default' AND key = ? AND value = ?",
                             {*before, kStampKey, written})
                  : db->Exec("DELETE FROM settings WHERE profile_id = 'default' AND key = ? AND value = ?",
                             {kStampKey, written});
  if (!r) {
    log::Error("reminder digest: restore stamp", {{"error", r.error().message}});
    return;
  }
  log::Info("reminder digest not delivered; due again at the next sweep", {{"status", outcome}});
}

// Sleeps for d or until stop; false when stopped.
bool Sleep(std::stop_token stop, std::chrono::nanoseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is constantly false, so wait_for returns false both on time-out and on stop; the
  // check of the token tells the two apart. Nothing notifies cv, which exists only to let the
  // token cut the wait short.
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

// The port the server listens on, known once the listener is bound.
struct PortBox {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<int> port;
};

}  // namespace

settingsSender::settingsSender(std::shared_ptr<db::DB> db) : store_(settings::New(std::move(db), "default")) {}

Status settingsSender::Send(const email::Message& m) {
  const std::string host = Read(store_, "smtp_host");
  if (host.empty()) return email::LogSender().Send(m);
  email::SMTPSender s;
  s.Host = host;
  auto port = store_.GetInt("smtp_port");
  // Clamping before the cast keeps an out-of-range number out of range instead of letting it wrap
  // into a valid port: 70000 becomes 65536, not 4464.
  s.Port = port && *port != 0 ? static_cast<int>(std::clamp<long long>(*port, -1, 65536)) : 587;
  s.Username = Read(store_, "smtp_username");
  s.Password = Read(store_, "smtp_password");
  s.From = Read(store_, "smtp_from");
  return s.Send(m);
}

void localReminderDigestSweep(const std::shared_ptr<db::DB>& db, const DigestSender& send,
                              std::string_view local_base, TimePoint now) {
  settings::Store store = settings::New(db, "default");
  // Only the exact text "false" switches the digest off; a missing setting leaves it on.
  if (Read(store, "notify_reminders") == "false") return;
  const std::string to = Read(store, "notify_email");
  if (to.empty()) return;
  if (Read(store, "smtp_host").empty()) return;  // no digest is composed without a server
  const auto interval = CadenceInterval(Read(store, "reminder_digest_cadence"));
  // Holds the stored text as it was, even if it does not parse, so that RestoreStamp can put back
  // exactly that. It stays empty when no stamp existed, and restoring then means deleting the row.
  std::optional<std::string> before;
  if (auto last = store.Get(kStampKey)) {
    before = *last;
    // A stamp that does not parse is ignored: the digest is due.
    if (auto t = ParseRFC3339(*last); t && now - *t < interval) return;
  }
  std::string lang = Read(store, "locale");
  // Any other locale, or none, falls back to German.
  if (lang != "de" && lang != "en" && lang != "fr" && lang != "it") lang = "de";

  auto cars = tco::Queries(db).ListCarsWithAnalysis("default");
  if (!cars) {
    log::Error("reminder digest: list cars", {{"error", cars.error().message}});
    return;
  }
  http::Context ctx;
  i18n::WithLocalizer(ctx, i18n::NewLocalizer(lang));
  // The horizon and the disabled kinds travel in the context, where BuildReminders gets them. A
  // horizon that is missing, 0 or negative is not set at all.
  if (auto days = store.GetInt("reminder_horizon_days"); days && *days > 0) ai::WithReminderHorizon(ctx, *days);
  if (auto off = ai::DisabledReminderKinds(store); !off.empty()) ai::WithDisabledReminderKinds(ctx, std::move(off));

  std::vector<email::compose::DigestItem> items;
  for (const auto& r : tco::pages::BuildReminders(ctx, *cars, model::Time::FromSysTime(now))) {
    if (r.Status == tco::pages::reminder_status::kOK) continue;
    items.push_back({r.CarName, r.Label, r.Detail, r.Status == tco::pages::reminder_status::kOverdue});
  }
  if (items.empty()) return;  // nothing open: the stamp stays, the next sweep looks again

  std::string base = Read(store, "public_url");
  if (base.empty()) base = std::string(local_base);
  email::Message m = email::compose::ReminderDigest(to, lang, items, base, false);

  // The stamp is written as the digest is handed over; the outcome may come back before Send
  // returns, so it is written first and given back when the digest is not delivered.
  const std::string stamp = email::formatRFC3339(now);
  // A failed write is logged but does not hold back the mail.
  if (auto st = store.Set(kStampKey, stamp); !st) {
    log::Error("stamp reminder digest", {{"error", st.error().message}});
  }
  // The callback captures by value because the mailer may call it after this sweep has returned.
  auto st = send(m, [db, stamp, before](std::string_view outcome) {
    if (outcome != email::status::kSent) RestoreStamp(db, stamp, before, outcome);
  });
  // A refused hand-over is undone here, without relying on the callback having been called.
  if (!st) {
    log::Warn("reminder digest email failed", {{"error", st.error().message}});
    RestoreStamp(db, stamp, before, email::status::kFailed);
  }
}

void runEmailLogPruneLoop(std::stop_token stop, email::SQLRecorder& rec, std::chrono::hours retention,
                          std::chrono::nanoseconds period) {
  if (retention <= std::chrono::hours::zero()) return;  // the log is kept for good
  do {
    // The cut-off is worked out anew in each round, so it moves along with the clock.
    auto removed = rec.PruneBefore(std::chrono::system_clock::now() - retention);
    if (!removed) {
      log::Error("email: log prune failed", {{"error", removed.error().message}});
    } else if (*removed > 0) {
      log::Info("email: pruned delivery log", {{"removed", *removed}, {"olderThan", config::FormatDuration(retention)}});
    }
  } while (Sleep(stop, period));
}

LocalEmail startLocalEmail(std::stop_token root, std::shared_ptr<db::DB> db, const config::Config& cfg) {
  auto rec = std::make_shared<email::SQLRecorder>(db);
  email::MailerConfig mc;
  mc.QueueSize = 0;
  mc.DailyCap = cfg.EmailDailyCap;
  mc.PerRecipientHour = cfg.EmailPerRecipientHour;
  mc.MinInterval = cfg.EmailMinInterval;
  auto mailer = email::NewMailer(std::make_shared<settingsSender>(db), rec, mc);

  auto port = std::make_shared<PortBox>();
  // Days become hours here: 90 days give 2160 h, and 0 days make the prune loop return at once.
  const auto retention = std::chrono::hours(24) * cfg.EmailLogRetentionDays;
  auto prune = std::make_shared<std::jthread>(
      [rec, retention](std::stop_token stop) { runEmailLogPruneLoop(stop, *rec, retention, kLoopPeriod); });
  // The digest thread holds the mailer weakly, so it does not keep it alive; once the mailer is
  // gone, a send fails with "mailer closed" and the sweep restores its stamp.
  std::weak_ptr<email::Mailer> weak = mailer;
  auto digest = std::make_shared<std::jthread>([db, weak, port](std::stop_token stop) {
    int bound = 0;
    {
      std::unique_lock lock(port->mu);
      // A false result means stop came before any port was known; the thread then ends without a
      // sweep.
      if (!port->cv.wait(lock, stop, [&] { return port->port.has_value(); })) return;
      bound = *port->port;
    }
    const std::string base = fmt::format("http://localhost:{}", bound);
    DigestSender send = [weak](const email::Message& m, email::Outcome outcome) -> Status {
      auto mailer = weak.lock();
      if (!mailer) return Fail("mailer closed");
      return mailer->Send(m, std::move(outcome));
    };
    do {
      localReminderDigestSweep(db, send, base, std::chrono::system_clock::now());
    } while (Sleep(stop, kLoopPeriod));
  });

  auto ended = std::make_shared<std::once_flag>();
  // call_once makes a second caller wait until the first has finished joining. Neither loop may
  // call this itself, since it would then join its own thread.
  auto stop_loops = [prune, digest, ended] {
    std::call_once(*ended, [&] {
      prune->request_stop();
      digest->request_stop();
      if (prune->joinable()) prune->join();
      if (digest->joinable()) digest->join();
    });
  };
  // The root's end stops the loops too; the clean-up step then waits for them.
  auto on_root = std::make_shared<std::stop_callback<std::function<void()>>>(
      root, std::function<void()>([prune, digest] {
        prune->request_stop();
        digest->request_stop();
      }));

  LocalEmail out;
  out.mailer = mailer;
  out.listening = [port](int p) {
    std::lock_guard lock(port->mu);
    port->port = p;
    port->cv.notify_all();
  };
  // Capturing on_root keeps the callback registered for as long as this function object lives;
  // dropping it would cut the loops off from the root's stop.
  out.stop = [stop_loops, on_root] { stop_loops(); };
  return out;
}

}  // namespace kamvoral::app
