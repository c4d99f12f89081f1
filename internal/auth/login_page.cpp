/*
 * Builds the login page as one HTML string and sends it with the status the caller chose.
 * renderLoginRequired gathers the profile and the texts in the visitor's language, and Render lays
 * them out. The page relies on paths that the login gate lets through without a session: the files
 * under /static/ and the form's target, /api/profiles/{id}/login.
 */
#include "internal/auth/login_page.h"

#include "internal/base/strings.h"
#include "internal/html/writer.h"

namespace kamvoral::auth {

namespace {
struct loginRequiredData {
  model::Profile Profile;
  bool HasPasskey = false;
  std::string Lang;
  std::string Title;
  std::string ProtectedText;
  std::string PasswordLabel;
  std::string PasskeyLabel;
};

std::string Render(const loginRequiredData& d) {
  // The profile ID is encoded for the place it stands in: percent-encoded and then
  // attribute-escaped in the form's action, and through html::JS inside the onclick script.
  html::Writer w(2048);
  w << "<!DOCTYPE html>\n<html lang=\"" << html::Attr(d.Lang) << "\">\n<head>\n"
    << "<meta charset=\"utf-8\">\n"
    << "<title>" << d.Title << " — Kamvoral</title>\n"
    << "<link rel=\"stylesheet\" href=\"/static/kamvoral.css\">\n"
    << "<script type=\"module\" src=\"/static/webauthn.js\"></script>\n"
    << "</head>\n"
    << "<body style=\"display:flex;align-items:center;justify-content:center;min-height:100vh;margin:0\">\n"
    << "<div class=\"form-section\" style=\"max-width:360px;width:100%\">\n"
    << "<h1 class=\"form-section-title\">" << d.Title << "</h1>\n"
    << "<p class=\"form-hint\">" << d.ProtectedText << "</p>\n"
    << "<form method=\"post\" action=\"/api/profiles/" << html::Attr(str::PercentEncode(d.Profile.ID))
    << "/login\">\n"
    << "<div class=\"form-field\"><label class=\"form-label\" for=\"login-password\">" << d.PasswordLabel
    << "</label><input type=\"password\" id=\"login-password\" name=\"password\" class=\"form-input\""
       " autofocus required></div>\n"
    << "<div class=\"form-actions\"><button type=\"submit\" class=\"btn btn--primary\">" << d.Title
    << "</button></div>\n"
    << "</form>\n";
  // Stands after the closing form tag and has type "button", so a click neither submits the form
  // nor trips over the required password field.
  if (d.HasPasskey) {
    w << "<div class=\"form-actions\" style=\"margin-top:0.75rem\"><button type=\"button\""
         " class=\"btn btn--secondary\" onclick=\"__passkeyLogin('"
      << html::JS(d.Profile.ID) << "')\">" << d.PasskeyLabel << "</button></div>\n";
  }
  w << "</div>\n</body>\n</html>\n";
  return w.Take();
}
}  // namespace

void renderLoginRequired(http::Response& res, const i18n::Localizer& loc, const model::Profile& profile,
                         bool has_passkey, int status) {
  loginRequiredData d;
  d.Profile = profile;
  d.HasPasskey = has_passkey;
  d.Lang = loc.Locale();
  // Serves as page title, heading and label of the submit button.
  d.Title = loc.T("layout.profile_login_button");
  d.ProtectedText = loc.Tf("login_required.protected", {{"Name", profile.Name}});
  d.PasswordLabel = loc.T("login_required.password_label");
  d.PasskeyLabel = loc.T("layout.profile_passkey_login_title");
  res.Html(status, Render(d));
}

}  // namespace kamvoral::auth
