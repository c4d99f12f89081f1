/*
 * Builds the settings page from a tab bar and one panel, and the signal object that the form
 * panels start from. The tab string of the page data picks both the highlighted link and the
 * panel. The signal object is layered in a fixed order: defaults, then stored values, then blanked
 * secrets. The form panels share one block of cancel and save controls, whose save posts the
 * signals as JSON.
 */
#include "features/settings/pages/frame.h"

#include "features/settings/keys.h"
#include "features/settings/pages/panels.h"
#include "internal/i18n/localizer.h"
#include "internal/json/writer.h"
#include "internal/settings/settings.h"
#include "internal/ui/icons.h"

namespace kamvoral::settings_feature::pages {

namespace {

// One entry of the tab bar; label_id is a message key that is translated at render time, which
// lets the table stay constexpr.
struct Tab {
  std::string_view id;
  std::string_view icon;
  std::string_view label_id;
};

// The order here is the order of the links on the page.
constexpr Tab kTabs[] = {
    {kTabCalc, "coins", "settings.section.tco_calc"},
    {kTabOCR, "camera", "settings.section.ocr"},
    {kTabEnergie, "battery-charging", "settings.section.charge_sources"},
    {kTabNotifications, "mail", "settings.section.notifications"},
    {kTabServer, "cog", "settings.section.server"},
    {kTabAccount, "user", "settings.section.account"},
};

// What the controls start from when the profile sees no stored value: the sliders need a
// number, the number fields a string (empty shows the placeholder).
constexpr std::pair<std::string_view, std::string_view> kSignalDefaults[] = {
    {"depreciation_year1_drop", "0.20"},
    {"depreciation_annual_rate", "0.10"},
    {"depreciation_ev_factor", "1.25"},
    {"ai_enabled", "true"},
    {"ocr_store_source", "false"},
    {"imputed_interest_rate", "0.03"},
    {"ocr_monthly_cap", "10"},
    {"default_fuel_price", ""},
    {"default_electricity_price", ""},
    {"reminder_horizon_days", ""},
    {"smtp_port", ""},
};

// Keys whose signals are blanked whatever is stored. A new secret setting has to be added here, or
// its stored value would reach the page.
constexpr std::string_view kSecretKeys[] = {"ocr_api_key", "smtp_password", "backup_secret_access_key"};

}  // namespace

// Returns a view of the constant table, not of the argument, so the result stays valid after the
// query string is gone. The match is exact: "OCR" and "energie " both give calc.
std::string_view ActiveTab(std::string_view query_tab) {
  for (const Tab& t : kTabs) {
    if (t.id == query_tab) return t.id;
  }
  return kTabCalc;
}

std::string settingsSignals(const Settings& settings) {
  Settings s;
  for (const auto& [k, v] : kSignalDefaults) s.emplace(k, v);
  for (const auto& [k, v] : settings) {
    // Rows that nothing reads (stored by an older version) stay out too: a save refuses them.
    if (IsSystemMaintained(k) || !settings::IsKnownKey(k)) continue;
    // Replaces a default with the stored value, where emplace would have kept the default: a
    // stored "0.5" for imputed_interest_rate wins over "0.03".
    s.insert_or_assign(k, v);
  }
  // Must come after the stored values are laid over, so that a stored password is overwritten with
  // the empty string.
  for (std::string_view k : kSecretKeys) s.insert_or_assign(std::string(k), "");
  json::Writer w;
  w.BeginObject();
  // The map iterates in key order, which gives the ascending keys of the JSON text.
  for (const auto& [k, v] : s) w.Field(k, v);
  w.EndObject();
  return w.Str();
}

void settingsTab(html::Writer& w, std::string_view id, std::string_view active,
                 std::string_view icon, std::string_view label) {
  w << "<a href=\"/settings?tab=" << html::Attr(id) << "\" class=\"car-tab"
    << html::Raw(id == active ? " car-tab--active" : "") << "\">";
  ui::Icon(w, icon);
  w << "<span class=\"car-tab__label\">" << label << "</span></a>";
}

void settingsFormActions(html::Writer& w, const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  // A refused save leaves the form as it is and says so; the page cannot read the refusal.
  w << "<div class=\"form-actions\" data-on:datastar-fetch=\""
    << html::Attr("if (evt.detail.el && el.contains(evt.detail.el)) { const p = el.querySelector('.form-error'), "
                  "t = evt.detail.type; if (t === 'started') { p.hidden = true } "
                  "else if (t === 'error' || t === 'retries-failed') { p.hidden = false } }")
    << "\"><p class=\"form-error\" role=\"alert\" hidden>" << loc.T("settings.save_failed")
    << "</p><a href=\"/\" class=\"btn btn--secondary\">" << loc.T("common.cancel")
    << "</a> <button type=\"submit\" class=\"btn btn--primary\" "
       "data-on:click__stop__prevent=\"@post('/api/settings', {contentType: 'json'})\">"
    << loc.T("common.save") << "</button></div>";
}

// Needs d.tab to be an id as ActiveTab returns it. The calc panel is the fallback branch, so
// another value would draw calc with no link highlighted.
Status SettingsContent(html::Writer& w, const http::Context& ctx, const SettingsData& d) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"settings-content\"><nav class=\"car-tabs\" aria-label=\""
    << html::Attr(loc.T("settings.tabs_aria")) << "\">";
  for (const Tab& t : kTabs) settingsTab(w, t.id, d.tab, t.icon, loc.T(t.label_id));
  w << "</nav>";
  if (d.tab == kTabOCR) {
    // The panel learns whether a key is stored, not the key itself.
    ocrPanel(w, ctx, d.settings, d.stored_secrets.contains("ocr_api_key"));
  } else if (d.tab == kTabServer) {
    serverPanel(w, ctx, d.settings, d.stored_secrets, d.demo);
  } else if (d.tab == kTabAccount) {
    accountPanel(w, ctx, AccountData{d.profile_name, d.is_default, d.profiles, d.profile_id, d.demo,
                                     d.login_error, d.password_error, d.passkeys});
  } else if (d.tab == kTabEnergie) {
    chargeSourcesPanel(w, ctx, d.sources);
  } else if (d.tab == kTabNotifications) {
    notificationsPanel(w, ctx, d.settings, d.demo);
  } else {
    tcoCalcPanel(w, ctx, d.settings);
  }
  w << "</div>";
  return Ok();
}

}  // namespace kamvoral::settings_feature::pages
