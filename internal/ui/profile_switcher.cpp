#include "internal/ui/profile_switcher.h"

#include "internal/i18n/localizer.h"
#include "internal/ui/icons.h"
#include "internal/ui/scripts.h"

namespace kamvoral::ui {

namespace {

constexpr std::string_view kDefaultProfileID = "default";

bool IsDefault(const model::Profile& p) { return p.IsDefault || p.ID == kDefaultProfileID; }

void DeleteButton(html::Writer& w, const i18n::Localizer& loc, const model::Profile& p) {
  const i18n::Args name = {{"Name", p.Name}};
  w << "<button type=\"button\" class=\"profile-switcher-delete\" title=\""
    << html::Attr(loc.Tf("layout.profile_delete_title", name)) << "\" data-on:click=\"";
  scripts::DeleteProfile(w, p.ID, loc.Tf("layout.profile_delete_confirm", name));
  w << "\">×</button>";
}

void Active(html::Writer& w, const i18n::Localizer& loc, const model::Profile& p) {
  w << "<span class=\"profile-switcher-active\">" << p.Name << " ";
  if (p.Protected) Icon(w, "key-round");
  w << "<button type=\"button\" class=\"profile-switcher-rename\" title=\""
    << html::Attr(loc.T("layout.profile_rename_title")) << "\" data-on:click=\"";
  scripts::RenameProfile(w, p.ID, loc.T("layout.profile_rename_prompt"), p.Name);
  w << "\">";
  Icon(w, "pencil");
  w << "</button> ";
  if (p.Protected) {
    w << "<form method=\"post\" action=\"/api/profiles/" << html::Attr(p.ID)
      << "/logout\" style=\"display:inline\"><button type=\"submit\" "
         "class=\"profile-switcher-rename\" title=\""
      << html::Attr(loc.T("layout.profile_logout_title")) << "\">"
      << loc.T("layout.profile_logout_button") << "</button></form>";
  }
  w << "</span>";
}

void ProtectedOther(html::Writer& w, const i18n::Localizer& loc, const model::Profile& p) {
  const std::string switch_to = loc.Tf("layout.profile_switch_to", {{"Name", p.Name}});
  w << "<span class=\"profile-switcher-item\"><form class=\"profile-switcher-login\" "
       "method=\"post\" action=\"/api/profiles/"
    << html::Attr(p.ID) << "/login\">";
  Icon(w, "key-round");
  w << "<input type=\"password\" name=\"password\" class=\"profile-switcher-login-input\" "
       "placeholder=\""
    << html::Attr(p.Name) << "\" aria-label=\"" << html::Attr(switch_to)
    << "\" required> <button type=\"submit\" class=\"profile-switcher-btn\" title=\""
    << html::Attr(switch_to) << "\">" << loc.T("layout.profile_login_button")
    << "</button></form><button type=\"button\" class=\"profile-switcher-rename\" title=\""
    << html::Attr(loc.T("layout.profile_passkey_login_title"))
    << "\" data-on:click=\"__passkeyLogin('" << html::JS(p.ID) << "')\">";
  Icon(w, "key-round");
  w << "</button> ";
  if (!IsDefault(p)) DeleteButton(w, loc, p);
  w << "</span>";
}

void OpenOther(html::Writer& w, const i18n::Localizer& loc, const model::Profile& p) {
  w << "<span class=\"profile-switcher-item\"><form method=\"post\" action=\"/api/profiles/"
    << html::Attr(p.ID)
    << "/switch\" style=\"display:inline\"><button type=\"submit\" class=\"profile-switcher-btn\" "
       "title=\""
    << html::Attr(loc.Tf("layout.profile_switch_to", {{"Name", p.Name}})) << "\">" << p.Name
    << "</button></form>";
  if (!IsDefault(p)) DeleteButton(w, loc, p);
  w << "</span>";
}

}  // namespace

void ProfileSwitcher(html::Writer& w, const http::Context& ctx,
                     const std::vector<model::Profile>& profiles, std::string_view active_id,
                     bool demo_mode) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<div class=\"profile-switcher\"><span class=\"profile-switcher-label\">"
    << loc.T("layout.profile_label") << "</span> ";
  for (const model::Profile& p : profiles) {
    if (p.ID == active_id) {
      Active(w, loc, p);
    } else if (p.Protected) {
      ProtectedOther(w, loc, p);
    } else {
      OpenOther(w, loc, p);
    }
    w << " ";
  }
  if (!demo_mode) {
    w << "<button type=\"button\" class=\"profile-switcher-btn profile-switcher-add\" title=\""
      << html::Attr(loc.T("layout.new_profile_title")) << "\" data-on:click=\"";
    scripts::CreateProfile(w, loc.T("layout.new_profile_prompt"));
    w << "\">" << loc.T("layout.new_profile_button") << "</button>";
  }
  w << "</div>";
}

}  // namespace kamvoral::ui
