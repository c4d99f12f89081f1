// The settings feature's HTTP side: the settings page and the routes that store the active
// profile's settings and charging sources.
//
//   settings_feature::SetupRoutes(router, db, version, auth, demo_mode);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/auth/auth.h"
#include "internal/base/result.h"
#include "internal/db/db.h"
#include "internal/http/message.h"
#include "internal/http/router.h"
#include "internal/model/records.h"
#include "internal/settings/settings.h"

namespace kamvoral::settings_feature {

// The state the settings handlers share; built once, never changed.
class Handlers {
 public:
  Handlers(std::shared_ptr<db::DB> db, std::shared_ptr<auth::Auth> auth, std::string version,
           bool demo_mode)
      : db_(std::move(db)), auth_(std::move(auth)), version_(std::move(version)), demo_(demo_mode) {}

  // GET /settings?tab=&login_error=&password_error=: the page shell around the tab bar and the
  // active tab's panel (calc unless the tab names another exactly). 500 when the settings
  // cannot be read; profiles, charging sources and passkeys that cannot be read show as none.
  void SettingsPage(http::Request& req, http::Response& res) const;

  // POST /api/settings: one JSON object of string values, stored for the active profile. Every
  // pair is validated first and then all are stored in one transaction, or none: 400 "Invalid
  // JSON body" for anything but an object of strings, 422 "Invalid value for key K: cause" for
  // the first refused value, 303 to /settings when all are stored. Passed over: an empty value
  // for a secret key (the stored secret stays), the values the system keeps itself, and in demo
  // mode the mail, backup and public-address keys. A changed SMTP host or backup endpoint drops
  // the profile's stored password or secret unless a new one comes in the same body.
  void SaveSettings(http::Request& req, http::Response& res) const;

  // POST /api/charge-sources (label, chf_per_kwh): a new source of the active profile with a
  // ULID. 400 "Bezeichnung und ein gültiger Preis (CHF/kWh) sind erforderlich" for a blank
  // label or a price that is not a finite number of at least 0; 303 to /settings otherwise.
  void AddChargeSource(http::Request& req, http::Response& res) const;
  // POST /api/charge-sources/{id}: new label and price of one of the profile's sources; 303 also
  // when no row matched.
  void UpdateChargeSource(http::Request& req, http::Response& res) const;
  // POST /api/charge-sources/{id}/delete: removes one of the profile's sources; 303 also when no
  // row matched.
  void DeleteChargeSource(http::Request& req, http::Response& res) const;

  // The settings store of the request's active profile ("default" without one).
  settings::Store storeForRequest(const http::Request& req) const;
  // The active profile's id, "default" without one.
  static std::string profileID(const http::Request& req);
  // The profile's own charging sources, oldest first.
  Result<std::vector<model::ChargeSource>> listChargeSources(std::string_view profile_id) const;
  // The profile's passkeys under the request's host; none with another authenticator than the
  // local one, or when listing fails (logged).
  std::vector<model::PasskeySummary> passkeysForRequest(std::string_view profile_id,
                                                        const http::Request& req) const;

 private:
  std::shared_ptr<db::DB> db_;
  std::shared_ptr<auth::Auth> auth_;
  std::string version_;
  bool demo_;
};

// Registers the feature's routes on the router's top level: GET /settings, POST /api/settings
// and the three charging-source routes.
void SetupRoutes(http::Router& r, std::shared_ptr<db::DB> db, std::string version,
                 std::shared_ptr<auth::Auth> auth, bool demo_mode);

}  // namespace kamvoral::settings_feature
