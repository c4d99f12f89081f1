#include "features/settings/handlers.h"

#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/log.h"

namespace kamvoral::settings_feature {

namespace {

// Secrets are never sent to the page, so the page posts them empty unless the user typed one.
bool IsSecretKey(std::string_view key) {
  return key == "ocr_api_key" || key == "smtp_password" || key == "backup_secret_access_key";
}

}  // namespace

settings::Store Handlers::storeForRequest(const http::Request& req) const {
  const model::Profile* p = auth::ProfileFromCtx(req.ctx);
  return settings::New(db_, p ? std::string_view(p->ID) : std::string_view("default"));
}

void Handlers::SaveSettings(http::Request& req, http::Response& res) const {
  const settings::Store store = storeForRequest(req);

  nlohmann::json body = nlohmann::json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded() || !body.is_object()) {
    res.Text(400, "Invalid JSON body");
    return;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(body.size());
  for (const auto& [key, value] : body.items()) {
    if (!value.is_string()) {
      res.Text(400, "Invalid JSON body");
      return;
    }
    const std::string& v = value.get_ref<const std::string&>();
    if (IsSecretKey(key) && v.empty()) continue;
    pairs.emplace_back(key, v);
  }

  // Every value is checked before anything is written, so a refusal stores nothing.
  for (const auto& [key, value] : pairs) {
    if (auto st = settings::Validate(key, value); !st) {
      log::Warn("failed to save setting", {{"key", key}, {"error", st.error().message}});
      res.Text(422, "Invalid value for key " + key + ": " + st.error().message);
      return;
    }
  }
  if (auto st = store.SetAll(pairs); !st) {
    log::Error("failed to save settings", {{"profileID", store.ProfileID()}, {"error", st.error().message}});
    res.Text(500, "Internal server error");
    return;
  }
  res.Redirect(303, "/settings");
}

void SetupRoutes(http::Router& r, std::shared_ptr<db::DB> db, std::string version,
                 std::shared_ptr<auth::Auth> auth, bool demo_mode) {
  auto h = std::make_shared<const Handlers>(std::move(db), std::move(auth), std::move(version), demo_mode);
  r.Post("/api/settings", [h](http::Request& req, http::Response& res) { h->SaveSettings(req, res); });
}

}  // namespace kamvoral::settings_feature
