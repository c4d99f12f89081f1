/*
 * Writes the server tab's form as HTML: the SMTP settings, the public address and the
 * object-storage backup. Text, number and password controls are described by Input rows, which
 * Fields turns into labelled inputs whose data-bind attribute carries the setting's key. These
 * inputs get no value attribute, and a stored secret shows only as a placeholder. Output goes
 * straight to the writer, so calls must come in page order and an opened div must be closed in
 * turn.
 */
#include "features/settings/pages/controls.h"
#include "features/settings/pages/panels.h"

namespace kamvoral::settings_feature::pages {

namespace {

// Stands in the empty field of a stored secret: the value is set, and an empty field keeps it.
constexpr std::string_view kStoredSecret = "••••••••";

// The rows in serverPanel fill this by position, so a member added or moved in the middle shifts
// the values after it.
struct Input {
  std::string_view type;  // text, number or password
  std::string_view id;
  std::string_view key;
  std::string_view label_id;
  std::string_view placeholder;
  bool autocomplete_off;
  std::string_view extra = "";  // further attributes, markup
};

// Keeps references, not copies: the writer, the localizer and the key set must outlive it.
class Fields {
 public:
  Fields(html::Writer& w, const i18n::Localizer& loc, const std::set<std::string, std::less<>>& stored, bool demo)
      : w_(w), loc_(loc), stored_(stored), demo_(demo) {}

  // Leaves the form-field div open so that a hint can go inside it. A call must be followed by
  // End, or the later markup nests in this field.
  void Field(const Input& in) {
    w_ << "<div class=\"form-field\">";
    Label(w_, in.id, loc_.T(in.label_id));
    w_ << "<input type=\"" << html::Attr(in.type) << "\" id=\"" << html::Attr(in.id) << "\" class=\"form-input\"";
    std::string_view placeholder = in.placeholder;
    // Only password inputs look at the stored keys: with smtp_password in the set, its empty
    // placeholder becomes the dots.
    if (in.type == "password" && stored_.contains(in.key)) placeholder = kStoredSecret;
    if (!placeholder.empty()) w_ << " placeholder=\"" << html::Attr(placeholder) << "\"";
    if (in.autocomplete_off) w_ << " autocomplete=\"off\"";
    // Written as markup, not as an escaped attribute value, so extra must be text fixed in the
    // code.
    if (!in.extra.empty()) w_ << " " << html::Trusted(in.extra);
    w_ << " data-bind=\"" << html::Attr(in.key) << "\"" << html::Raw(demo_ ? " disabled" : "") << ">";
  }
  void End() { w_ << "</div>"; }
  void Whole(const Input& in) {
    Field(in);
    End();
  }

 private:
  html::Writer& w_;
  const i18n::Localizer& loc_;
  const std::set<std::string, std::less<>>& stored_;
  bool demo_;
};

}  // namespace

void serverPanel(html::Writer& w, const http::Context& ctx, const Settings& settings,
                 const std::set<std::string, std::less<>>& stored_secrets, bool demo) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  Fields f(w, loc, stored_secrets, demo);
  FormStart(w, "settings-form-server", settings);
  w << "<div class=\"form-section\"><h2 class=\"form-section-title\">" << loc.T("settings.section.server")
    << "</h2><h3 class=\"form-section-title form-section-title--sub\">" << loc.T("settings.notifications.smtp_title")
    << "</h3>";
  Hint(w, loc.T("settings.notifications.hint"));

  w << "<div class=\"form-grid\">";
  f.Whole({"text", "s-smtp-host", "smtp_host", "settings.field.smtp_host.label", "smtp.example.ch", true});
  f.Whole({"number", "s-smtp-port", "smtp_port", "settings.field.smtp_port.label", "587", false,
           "min=\"1\" max=\"65535\" step=\"1\""});
  w << "</div><div class=\"form-grid\">";
  f.Whole({"text", "s-smtp-username", "smtp_username", "settings.field.smtp_username.label", "", true});
  f.Whole({"password", "s-smtp-password", "smtp_password", "settings.field.smtp_password.label", "", true});
  w << "</div>";
  f.Whole({"text", "s-smtp-from", "smtp_from", "settings.field.smtp_from.label", "Kamvoral <kamvoral@example.ch>",
           false});
  // Field and End are called apart because the hint belongs inside the field's div.
  f.Field({"text", "s-public-url", "public_url", "settings.field.public_url.label", "https://kamvoral.example.ch",
           false});
  Hint(w, loc.T("settings.field.public_url.hint"));
  f.End();

  w << "<h3 class=\"form-section-title form-section-title--sub\" style=\"margin-top:1.5rem\">"
    << loc.T("settings.server.backup_title") << "</h3>";
  Hint(w, loc.T("settings.server.backup_hint"));
  f.Whole({"text", "s-backup-bucket", "backup_bucket", "settings.field.backup_bucket.label", "my-kamvoral-backups",
           true});
  w << "<div class=\"form-grid\">";
  f.Whole({"text", "s-backup-endpoint", "backup_endpoint", "settings.field.backup_endpoint.label",
           "s3.example.ch", true});
  f.Whole({"text", "s-backup-region", "backup_region", "settings.field.backup_region.label", "us-east-1", true});
  w << "</div><div class=\"form-grid\">";
  f.Whole({"text", "s-backup-key", "backup_access_key_id", "settings.field.backup_access_key.label", "", true});
  f.Whole({"password", "s-backup-secret", "backup_secret_access_key", "settings.field.backup_secret_key.label", "",
           true});
  w << "</div>";
  // A select has no Input row, so its wrapper, label and demo flag are handled here. The option
  // values stay "false" and "true" in every language; only the labels are translated.
  w << "<div class=\"form-field\">";
  Label(w, "s-backup-path-style", loc.T("settings.field.backup_force_path_style.label"));
  Select(w, "s-backup-path-style", "backup_force_path_style",
         {{"false", loc.T("common.no")}, {"true", loc.T("common.yes")}}, demo);
  Hint(w, loc.T("settings.field.backup_force_path_style.hint"));
  // The first tag closes the field, the second the form-section opened at the top, so the actions
  // stand inside the form but outside the section.
  w << "</div></div>";
  settingsFormActions(w, ctx);
  w << "</form>";
}

}  // namespace kamvoral::settings_feature::pages
