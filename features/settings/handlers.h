// The settings feature's HTTP side: the routes that store the active profile's settings.
//
//   settings_feature::SetupRoutes(router, db, version, auth, demo_mode);
#pragma once

#include <memory>
#include <string>

#include "internal/auth/auth.h"
#include "internal/db/db.h"
#include "internal/http/message.h"
#include "internal/http/router.h"
#include "internal/settings/settings.h"

namespace kamvoral::settings_feature {

// The state the settings handlers share; built once, never changed.
class Handlers {
 public:
  Handlers(std::shared_ptr<db::DB> db, std::shared_ptr<auth::Auth> auth, std::string version,
           bool demo_mode)
      : db_(std::move(db)), auth_(std::move(auth)), version_(std::move(version)), demo_(demo_mode) {}

  // POST /api/settings: one JSON object of string values, stored for the active profile. Every
  // pair is validated first and then all are stored in one transaction, or none: 400 "Invalid
  // JSON body" for anything but an object of strings, 422 "Invalid value for key K: cause" for
  // the first refused value, 303 to /settings when all are stored. An empty value for a secret
  // key keeps the stored secret.
  void SaveSettings(http::Request& req, http::Response& res) const;

  // The settings store of the request's active profile ("default" without one).
  settings::Store storeForRequest(const http::Request& req) const;

 private:
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<auth::Auth> auth_;
  std::string version_;
  bool demo_;
};

// Registers the feature's routes on the router's top level: POST /api/settings.
void SetupRoutes(http::Router& r, std::shared_ptr<db::DB> db, std::string version,
                 std::shared_ptr<auth::Auth> auth, bool demo_mode);

}  // namespace kamvoral::settings_feature
