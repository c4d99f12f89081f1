#include "cmd/web/app.h"

#include <mutex>

#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/db/db.h"
#include "internal/settings/settings.h"
#include "router/router.h"

namespace kamvoral::app {

Result<App> SetupApp(std::stop_token root, const std::string& version, config::Config cfg) {
  (void)root;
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

  router::Deps deps;
  deps.db_path = cfg.DBPath;
  deps.version = version;
  deps.demo_mode = cfg.DemoMode;
  auto handler = router::SetupRouter(deps);
  if (!handler) {
    (void)database->Close();
    return Fail(fmt::format("Router konnte nicht aufgebaut werden: {}", handler.error().message));
  }

  auto once = std::make_shared<std::once_flag>();
  App app;
  app.handler = *handler;
  app.cleanup = [once, database] {
    std::call_once(*once, [&] {
      // Mailer first, then replication, then the database.
      if (auto st = database->Close(); !st) log::Warn("close database", {{"error", st.error().message}});
      log::Info("cleanup complete");
    });
  };
  return app;
}

}  // namespace kamvoral::app
