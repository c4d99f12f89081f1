#include "cmd/web/app.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "cmd/web/email.h"
#include "internal/auth/auth.h"
#include "internal/backup/backup.h"
#include "features/tco/scan/scan_stream.h"
#include "internal/base/log.h"
#include "internal/base/work.h"
#include "internal/db/db.h"
#include "internal/eventbus/eventbus.h"
#include "internal/sample/demo.h"
#include "internal/sample/seed.h"
#include "internal/settings/settings.h"
#include "router/router.h"

namespace kamvoral::app {

namespace {
constexpr std::chrono::milliseconds kLeastDrain{200};
}  // namespace

Result<App> SetupApp(std::stop_token root, const std::string& version, config::Config cfg) {
  // 1. The database: pragmas, then the ordered migrations.
  auto opened = db::Open(cfg.DBPath);
  if (!opened) {
    return Fail(fmt::format("Datenbank konnte nicht geöffnet werden ({}): {}", cfg.DBPath,
                            opened.error().message));
  }
  std::shared_ptr<db::DB> database = *opened;
  // Secrets written in clear by older versions are sealed under the key file now.
  if (auto st = settings::SealStoredSecrets(*database); !st) {
    log::Warn("settings: seal stored secrets", {{"error", st.error().message}});
  }

  // 2. Sample data, only when asked for.
  if (cfg.Seed) {
    if (auto st = sample::Seed(database, cfg.Force); !st) {
      (void)database->Close();
      return Fail(fmt::format("Seed fehlgeschlagen: {}", st.error().message));
    }
  }

  // 3. The event bus.
  auto bus = std::make_shared<eventbus::EventBus>();

  // 4. Public demo: fresh data now, then every interval.
  std::shared_ptr<std::jthread> demo_loop;
  if (cfg.DemoMode) {
    if (auto st = sample::ResetDemo(database); !st) {
      (void)database->Close();
      return Fail(fmt::format("Demo-Reset fehlgeschlagen: {}", st.error().message));
    }
    demo_loop = std::make_shared<std::jthread>(
        sample::StartDemoResetLoop(root, database, bus, cfg.DemoResetInterval));
  }

  // 5. The local authenticator (reads or creates the session-signing secret).
  auto local_auth = auth::NewLocalAuth(database);
  if (!local_auth) {
    (void)database->Close();
    return Fail(fmt::format("Auth-Initialisierung fehlgeschlagen: {}", local_auth.error().message));
  }

  // 6. The mailer with its delivery-log prune loop and its reminder digest loop.
  LocalEmail mail = startLocalEmail(root, database, cfg);

  // 7. Continuous replication when a bucket is configured; its first sync completes here,
  //    before the server listens.
  std::optional<backup::Detach> detach = backup::StartLocalBackup(root, database, cfg.DBPath);

  router::Deps deps;
  deps.db = database;
  deps.bus = bus;
  deps.auth = *local_auth;
  deps.db_path = cfg.DBPath;
  deps.version = version;
  deps.demo_mode = cfg.DemoMode;
  auto handler = router::SetupRouter(deps);
  if (!handler) {
    mail.stop();
    mail.mailer->Close();
    (void)database->Close();
    return Fail(fmt::format("Router konnte nicht aufgebaut werden: {}", handler.error().message));
  }

  auto once = std::make_shared<std::once_flag>();
  auto ended = std::make_shared<bool>(true);
  App app;
  app.handler = *handler;
  app.listening = mail.listening;
  app.settle = [](std::chrono::steady_clock::time_point until) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left > std::chrono::steady_clock::duration::zero()) {
      tco::scan::WaitScans(std::chrono::duration_cast<std::chrono::milliseconds>(left));
    }
    work::RequestStop();
  };
  app.cleanup = [once, ended, database, demo_loop, detach, mail](std::chrono::steady_clock::time_point drain_by) {
    std::call_once(*once, [&] {
      // Scans write their results and counts: they end (or are left behind) before the database closes.
      work::RequestStop();
      if (!tco::scan::StopScans(std::chrono::seconds(2))) {
        log::Warn("shutdown: a scan did not end in time; the database closes under it");
        *ended = false;
      }
      if (demo_loop) {
        demo_loop->request_stop();
        if (demo_loop->joinable()) demo_loop->join();
      }
      // Mailer first, then replication, then the database. The e-mail loops end before it,
      // so nothing is queued behind its drain.
      mail.stop();
      // The drain gets what is left until drain_by, and a moment even when nothing is left, so
      // that an idle worker is seen to end.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          drain_by - std::min(drain_by, std::chrono::steady_clock::now()));
      if (!mail.mailer->Close(std::max(left, kLeastDrain))) *ended = false;
      if (detach) {
        if (auto st = (*detach)(std::stop_token{}); !st) {
          log::Warn("backup: detach replication", {{"error", st.error().message}});
        }
      }
      if (auto st = database->Close(); !st) log::Warn("close database", {{"error", st.error().message}});
      log::Info("cleanup complete");
    });
    return *ended;
  };
  return app;
}

}  // namespace kamvoral::app
