// SetupRouter builds the one handler the server serves: the middleware chain and every route.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "internal/auth/auth.h"
#include "internal/base/result.h"
#include "internal/db/db.h"
#include "internal/eventbus/eventbus.h"
#include "internal/http/router.h"

namespace kamvoral::router {

struct Deps {
  std::shared_ptr<db::DB> db;
  std::shared_ptr<eventbus::EventBus> bus;
  std::shared_ptr<auth::Auth> auth;
  std::string db_path;
  std::string version;
  bool demo_mode = false;
  // The machine's host name as the Host check knows it; unset asks the system.
  std::optional<std::string> host_name;
};

// Fails only on a build fault (an empty static tree).
Result<std::shared_ptr<http::Router>> SetupRouter(const Deps& deps);

}  // namespace kamvoral::router
