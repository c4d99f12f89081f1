// The settings page's content: a bar of six tabs and the panel of the active tab. Four panels
// (calc, ocr, notifications, server) are forms over one object of string signals named like the
// settings keys, each ending in the shared save button; the charging sources and the account
// use ordinary form posts.
//
//   pages::SettingsData d;  // filled by the page handler
//   pages::SettingsContent(w, req.ctx, d);
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/records.h"

namespace kamvoral::settings_feature::pages {

// Key to value, the default profile's values overlaid by the profile's own.
using Settings = std::map<std::string, std::string, std::less<>>;

// The tab ids in the order of the tab bar.
inline constexpr std::string_view kTabCalc = "calc";
inline constexpr std::string_view kTabOCR = "ocr";
inline constexpr std::string_view kTabEnergie = "energie";
inline constexpr std::string_view kTabNotifications = "notifications";
inline constexpr std::string_view kTabServer = "server";
inline constexpr std::string_view kTabAccount = "account";

// The tab a query value asks for: one of the ids above exactly, anything else gives calc.
std::string_view ActiveTab(std::string_view query_tab);

// What the page hands to its content.
struct SettingsData {
  std::string tab;
  Settings settings;
  std::vector<model::ChargeSource> sources;  // the active profile's own, oldest first
  std::string profile_name;
  bool is_default = true;
  std::vector<model::Profile> profiles;
  std::string profile_id;
  bool demo = false;
  bool login_error = false;
  std::string password_error;
  std::vector<model::PasskeySummary> passkeys;
  // The secret keys that hold a stored value (their values never come this far).
  std::set<std::string, std::less<>> stored_secrets;
};

// <div class="settings-content"> with the tab bar and the active tab's panel.
Status SettingsContent(html::Writer& w, const http::Context& ctx, const SettingsData& d);

// One link of the tab bar: /settings?tab=ID, car-tab (car-tab--active when ID is the active
// one), the icon and the label.
void settingsTab(html::Writer& w, std::string_view id, std::string_view active,
                 std::string_view icon, std::string_view label);

// The JSON text of the forms' signal object: defaults for the controls that need a string to
// start from, overlaid by every stored key, the secrets always empty, the system's own counters
// and stamps left out; keys in ascending order, every value a string.
std::string settingsSignals(const Settings& settings);

// The cancel link to "/" and the save button that posts every signal to /api/settings.
void settingsFormActions(html::Writer& w, const http::Context& ctx);

}  // namespace kamvoral::settings_feature::pages
