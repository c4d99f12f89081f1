// The six panels of the settings page, one per tab.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "features/settings/pages/frame.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"
#include "internal/model/records.h"

namespace kamvoral::settings_feature::pages {

// Tab calc: interest, the three depreciation parameters, currency, inflation adjustment, the
// fallback energy prices and the interface language.
void tcoCalcPanel(html::Writer& w, const http::Context& ctx, const Settings& settings);

// Tab energie: one edit and one delete form per charging source, then the add row.
void chargeSourcesPanel(html::Writer& w, const http::Context& ctx,
                        const std::vector<model::ChargeSource>& sources);

// Tab ocr: the AI switches, document retention, the service key (write-only; a guide to get
// one while none is stored) and the monthly scan cap.
void ocrPanel(html::Writer& w, const http::Context& ctx, const Settings& settings, bool key_stored);

// "Dokumente werden zur Verarbeitung an Mistral AI (Frankreich, EU 🇫🇷) gesendet." for the
// provider the settings name (ocr_provider, mistral when empty), in the context's language.
std::string aiProviderStatement(const http::Context& ctx, const Settings& settings);

// Tab notifications: the reminder horizon, the reminder kinds and the reminder e-mail. In demo
// mode the recipient is shown but not editable.
void notificationsPanel(html::Writer& w, const http::Context& ctx, const Settings& settings, bool demo);

// Tab server: SMTP, the public address and the object-storage backup. Stored secrets show as
// set, never with their value; in demo mode no control is editable.
void serverPanel(html::Writer& w, const http::Context& ctx, const Settings& settings,
                 const std::set<std::string, std::less<>>& stored_secrets, bool demo);

// What the account tab is given.
struct AccountData {
  std::string name;
  bool is_default = true;
  std::vector<model::Profile> profiles;
  std::string active_id;
  bool demo = false;
  bool login_error = false;
  std::string password_error;  // "current" and "short" show a hint
  std::vector<model::PasskeySummary> passkeys;
};

// Tab account: the active profile with the profile switcher, then (only when the active profile
// is listed) the demo note, the account link, or the security panel.
void accountPanel(html::Writer& w, const http::Context& ctx, const AccountData& d);

// Password set, change and removal, and the profile's passkeys.
void securityPanel(html::Writer& w, const http::Context& ctx, std::string_view password_error,
                   const model::Profile& profile, const std::vector<model::PasskeySummary>& passkeys);

// For a profile that belongs to an account: its security is managed at /account/security.
void accountSecurityLink(html::Writer& w, const http::Context& ctx);

// The price as an edit field holds it: two decimals and a point in every language ("0.60").
std::string PriceField(double chf_per_kwh);

}  // namespace kamvoral::settings_feature::pages
