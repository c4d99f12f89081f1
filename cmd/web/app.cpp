#include "cmd/web/app.h"

#include <mutex>

#include "internal/base/log.h"
#include "router/router.h"

namespace kamvoral::app {

Result<App> SetupApp(std::stop_token root, const std::string& version, config::Config cfg) {
  (void)root;
  router::Deps deps;
  deps.db_path = cfg.DBPath;
  deps.version = version;
  deps.demo_mode = cfg.DemoMode;
  auto handler = router::SetupRouter(deps);

  auto once = std::make_shared<std::once_flag>();
  App app;
  app.handler = handler;
  app.cleanup = [once] {
    std::call_once(*once, [] { log::Info("cleanup complete"); });
  };
  return app;
}

}  // namespace kamvoral::app
