/*
 * Writes the account part of the settings page as HTML, straight into the writer and in page
 * order. accountPanel shows the active profile and the switcher, then picks one of three security
 * sections: a demo notice, a link to the account's own security page, or the password and passkey
 * controls. Sections share one opening helper but close themselves, so a branch that ends early
 * must still balance its divs.
 */
#include "features/settings/pages/panels.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/profile_switcher.h"
#include "internal/ui/scripts.h"

namespace kamvoral::settings_feature::pages {

namespace {

constexpr std::string_view kSection = "<div class=\"form-section\" style=\"max-width:640px;margin-top:2rem\">";

// Leaves the section's div open, so each caller writes the closing tag after its own content.
void SectionStart(html::Writer& w, const i18n::Localizer& loc) {
  w << html::Trusted(kSection) << "<h2 class=\"form-section-title\">" << loc.T("settings.security.title") << "</h2>";
}

// min_length is set for new passwords only. A current password must be accepted for submission at
// whatever length it has.
void PasswordField(html::Writer& w, std::string_view id, std::string_view name, std::string_view label,
                   std::string_view autocomplete, bool min_length) {
  w << "<div class=\"form-field\"><label class=\"form-label\" for=\"" << html::Attr(id) << "\">" << label
    << "</label><input type=\"password\" id=\"" << html::Attr(id) << "\" name=\"" << html::Attr(name)
    << "\" class=\"form-input\" autocomplete=\"" << html::Attr(autocomplete) << "\""
    << html::Raw(min_length ? " minlength=\"8\"" : "") << " required></div>";
}

void Passkeys(html::Writer& w, const i18n::Localizer& loc, const model::Profile& profile,
              const std::vector<model::PasskeySummary>& passkeys) {
  w << "<div class=\"settings-passkeys\"><div class=\"form-label\">" << loc.T("settings.security.passkeys_title")
    << "</div>";
  if (passkeys.empty()) {
    w << "<p class=\"form-hint\">" << loc.T("settings.security.passkeys_empty") << "</p>";
  }
  // Both texts are the same for each row, so they are looked up once before the loop.
  const std::string del = loc.T("common.delete");
  const std::string confirm = loc.T("settings.security.passkey_delete_confirm");
  for (const model::PasskeySummary& k : passkeys) {
    w << "<div class=\"charge-source-row\" style=\"max-width:360px\"><div class=\"form-input\">" << k.Name
      << "</div><button type=\"button\" class=\"charge-source-del\" title=\"" << html::Attr(del) << "\" aria-label=\""
      << html::Attr(del) << "\" data-on:click=\"";
    // Writes the script into the click attribute opened just above. The quote that ends the
    // attribute comes with the next write, so nothing may go between them.
    ui::scripts::DeletePasskey(w, profile.ID, k.ID, confirm);
    w << "\">×</button></div>";
  }
  // This input has no name and sits outside both password forms, so no form posts it. The click
  // handler reads it by its id, which must stay the same in the label, the input and the script.
  w << "<div class=\"form-field\" style=\"max-width:360px;margin-top:0.75rem\"><label class=\"form-label\" "
       "for=\"s-passkey-label\">"
    << loc.T("settings.security.passkey_label_field")
    << "</label><input type=\"text\" id=\"s-passkey-label\" class=\"form-input\" placeholder=\""
    << html::Attr(loc.T("settings.security.passkey_label_placeholder"))
    << "\"></div><button type=\"button\" class=\"btn btn--primary settings-passkey-add\" "
       "data-on:click=\"__passkeyRegister('"
    << html::JS(profile.ID) << "', document.getElementById('s-passkey-label').value)\">"
    << loc.T("settings.security.passkey_add_button") << "</button></div>";
}

}  // namespace

void accountSecurityLink(html::Writer& w, const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  SectionStart(w, loc);
  w << "<p class=\"form-hint\">" << loc.T("settings.security.saas_hint") << "</p><p><a href=\"/account/security\">"
    << loc.T("settings.security.saas_link") << "</a></p></div>";
}

// password_error is a code, not a text: "current" and "short" select a message, and any other
// value, including an empty one, shows none.
void securityPanel(html::Writer& w, const http::Context& ctx, std::string_view password_error,
                   const model::Profile& profile, const std::vector<model::PasskeySummary>& passkeys) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  SectionStart(w, loc);
  if (password_error == "current") {
    w << "<p class=\"settings-profile-hint\">" << loc.T("settings.security.error_current") << "</p>";
  } else if (password_error == "short") {
    w << "<p class=\"settings-profile-hint\">" << loc.T("settings.security.error_short") << "</p>";
  }
  w << "<p class=\"form-hint settings-security-status\">"
    << loc.T(profile.Protected ? "settings.security.status_protected" : "settings.security.status_open") << "</p>";

  const std::string base = "/api/profiles/" + profile.ID;
  const std::string current = loc.T("settings.security.field.current_password");
  w << "<form method=\"post\" action=\"" << html::Attr(base + "/password")
    << "\" class=\"settings-password-form\" style=\"max-width:360px\"><div class=\"form-grid\">";
  // An open profile has no password to confirm, so its form holds just the new one.
  if (profile.Protected) {
    PasswordField(w, "s-current-password", "current_password", current, "current-password", false);
  }
  PasswordField(w, "s-new-password", "new_password", loc.T("settings.security.field.new_password"), "new-password",
                true);
  w << "</div><button type=\"submit\" class=\"btn btn--primary\">"
    << loc.T(profile.Protected ? "settings.security.change_button" : "settings.security.set_button")
    << "</button></form>";
  // Removing the password is a form of its own, with its own action. Its field posts the same name
  // as the one above but needs a different id, because a protected profile has both on the page at
  // once.
  if (profile.Protected) {
    w << "<form method=\"post\" action=\"" << html::Attr(base + "/password/clear")
      << "\" class=\"settings-password-form\" style=\"max-width:360px;margin-top:1rem\">";
    PasswordField(w, "s-clear-current-password", "current_password", current, "current-password", false);
    w << "<button type=\"submit\" class=\"btn btn--secondary\">" << loc.T("settings.security.clear_button")
      << "</button></form>";
  }
  Passkeys(w, loc, profile, passkeys);
  w << "</div>";
}

void accountPanel(html::Writer& w, const http::Context& ctx, const AccountData& d) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"settings-account\"><div class=\"form-section\" style=\"max-width:640px\"><h2 "
       "class=\"form-section-title\">"
    << loc.T("settings.section.account") << "</h2><p class=\"header-description\">" << loc.T("settings.profile_label")
    << " <strong>" << d.name << "</strong></p>";
  if (!d.is_default) w << "<p class=\"settings-profile-hint\">" << loc.T("settings.non_default_hint") << "</p>";
  if (d.login_error) w << "<p class=\"settings-profile-hint\">" << loc.T("settings.security.login_error") << "</p>";
  ui::ProfileSwitcher(w, ctx, d.profiles, d.active_id, d.demo);
  w << "</div>";

  // Points into d.profiles, so it is valid only while d is. The loop runs to the end, so the last
  // match would win.
  const model::Profile* active = nullptr;
  for (const model::Profile& p : d.profiles) {
    if (p.ID == d.active_id) active = &p;
  }
  // With no matching profile the panel ends after the switcher. The outer div is still open here
  // and has to be closed before returning.
  if (!active) {
    w << "</div>";
    return;
  }
  // The demo check comes first, so a demo profile that belongs to an account gets the notice and
  // not the link.
  if (d.demo) {
    SectionStart(w, loc);
    // An unset AccountID and an empty one both count as no account and lead to the password and
    // passkey section.
    w << "<p class=\"form-hint\">" << loc.T("settings.security.disabled_demo") << "</p></div>";
  } else if (active->AccountID && !active->AccountID->empty()) {
    accountSecurityLink(w, ctx);
  } else {
    securityPanel(w, ctx, d.password_error, *active, d.passkeys);
  }
  w << "</div>";
}

}  // namespace kamvoral::settings_feature::pages
