// The vehicle feature's route table: the seven pages on the router itself and every action,
// stream and download under /api.
#pragma once

#include <memory>
#include <string>

#include "internal/auth/auth.h"
#include "internal/db/db.h"
#include "internal/eventbus/eventbus.h"
#include "internal/http/router.h"

namespace kamvoral::tco {

// Answer of a route whose handler is still to come.
void NotImplemented(http::Request& req, http::Response& res);

// Builds the feature's handler groups over the shared database, bus and authenticator and
// registers their routes. Cannot fail.
void SetupRoutes(http::Router& r, std::shared_ptr<db::DB> db, std::shared_ptr<eventbus::EventBus> bus,
                 std::string db_path, std::string version, bool demo_mode, std::shared_ptr<auth::Auth> auth);

}  // namespace kamvoral::tco
