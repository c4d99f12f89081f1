/*
 * Checks the settings page by rendering it and searching the HTML text. The tests fill a
 * SettingsData, render it through SettingsContent as the page would, and compare fragments, single
 * tags or the order of positions in the result. Small helpers pull the option values of a select
 * or the opening tag of an element out of the page, so that a check applies to one control and not
 * to the whole text. The signal object and the provider statement are also tested directly.
 * Expected texts are the German translations unless a test asks for another language.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/settings/pages/frame.h"
#include "features/settings/pages/panels.h"
#include "internal/i18n/localizer.h"
#include "internal/ui/testing.h"

namespace kamvoral::settings_feature::pages {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ui::testing::Ctx;

// Renders the whole content, tab bar included, so a fragment that must be absent has to be absent
// from the bar too.
std::string Render(const SettingsData& d, std::string_view lang = "de") {
  html::Writer w;
  EXPECT_TRUE(SettingsContent(w, Ctx(lang), d));
  return w.Take();
}

// The tab goes through ActiveTab, as a query value does, so a name that is not an exact id yields
// the calc page. The other fields keep their defaults: no demo, no sources, no stored secrets.
SettingsData Data(std::string_view tab) {
  SettingsData d;
  d.tab = std::string(ActiveTab(tab));
  d.profile_id = "default";
  d.profile_name = "Mein Profil";
  return d;
}

// Covers the choice of the tab and the bar that follows from it.
TEST(SettingsFrame, TabChoiceAndBar) {
  // Empty text, wrong case, an unknown word and a trailing blank all fall back to calc.
  for (const char* tab : {"", "calc", "OCR", "Server", "bogus", "energie "}) {
    EXPECT_EQ(ActiveTab(tab), "calc") << tab;
  }
  for (const char* tab : {"ocr", "energie", "notifications", "server", "account"}) {
    EXPECT_EQ(ActiveTab(tab), tab);
  }
  // "OCR" is not the id "ocr", so this page is expected to open on calc; the fragment below shows
  // calc highlighted and ocr not.
  const std::string s = Render(Data("OCR"));
  EXPECT_THAT(s, HasSubstr("<div class=\"settings-content\"><nav class=\"car-tabs\" aria-label=\"Einstellungsbereiche\">"
                           "<a href=\"/settings?tab=calc\" class=\"car-tab car-tab--active\"><svg class=\"icon\" "
                           "aria-hidden=\"true\" focusable=\"false\"><use href=\"/static/icons.svg#i-coins\"></use></svg>"
                           "<span class=\"car-tab__label\">TCO-Berechnung</span></a>"
                           "<a href=\"/settings?tab=ocr\" class=\"car-tab\">"));
  // One active link, six links in the bar's order.
  size_t active = 0, at = 0;
  while ((at = s.find("car-tab--active", at + 1)) != std::string::npos) active++;
  // The class name appears once in the page, on the active link.
  EXPECT_EQ(active, 1u);
  // Each position must be greater than the one before, which proves the order. The closing quote
  // in the search text makes the id match as a whole.
  size_t last = 0;
  for (const char* id : {"calc", "ocr", "energie", "notifications", "server", "account"}) {
    size_t p = s.find(std::string("/settings?tab=") + id + "\"");
    ASSERT_NE(p, std::string::npos) << id;
    EXPECT_GT(p, last) << id;
    last = p;
  }
  // The panel must agree with the highlighted link.
  EXPECT_THAT(s, HasSubstr("id=\"settings-form-calc\""));
}

// Follows the layers of settingsSignals: first with nothing stored, then with rows that override,
// must be hidden or must be dropped.
TEST(SettingsSignals, DefaultsOverlaySecretsAndOrder) {
  // The ordered variant keeps the keys as they stand in the text; the plain json type would sort
  // them and hide a wrong order.
  const nlohmann::ordered_json fresh = nlohmann::ordered_json::parse(settingsSignals({}));
  // The eleven defaults and the three blank secrets, merged in ascending order. A new default or
  // secret needs a line here at its sorted place.
  const nlohmann::ordered_json want = {
      {"ai_enabled", "true"},
      {"backup_secret_access_key", ""},
      {"default_electricity_price", ""},
      {"default_fuel_price", ""},
      {"depreciation_annual_rate", "0.10"},
      {"depreciation_ev_factor", "1.25"},
      {"depreciation_year1_drop", "0.20"},
      {"imputed_interest_rate", "0.03"},
      {"ocr_api_key", ""},
      {"ocr_monthly_cap", "10"},
      {"ocr_store_source", "false"},
      {"reminder_horizon_days", ""},
      {"smtp_password", ""},
      {"smtp_port", ""},
  };
  EXPECT_EQ(fresh, want);  // ordered_json compares the order too

  // One row for each case: an overridden default, a plain stored key, two secrets, three rows the
  // system keeps itself, a value with HTML characters and a key that no setting has.
  const std::string s = settingsSignals({{"imputed_interest_rate", "0.5"},
                                         {"depreciation_rate", "0.15"},
                                         {"ocr_api_key", "sk-leak"},
                                         {"smtp_password", "pw-leak"},
                                         {"ocr_usage_2026_07", "3"},
                                         {"insight_usage_2026_07", "2"},
                                         {"last_reminder_digest_at", "2026-07-01 08:00:00"},
                                         {"smtp_username", "<b>&"},
                                         {"zz_not_a_setting", "stray"}});
  // Both secret values contain "leak", so this one check covers the two of them.
  EXPECT_THAT(s, Not(HasSubstr("leak")));
  EXPECT_THAT(s, Not(HasSubstr("usage")));
  EXPECT_THAT(s, Not(HasSubstr("last_reminder")));
  EXPECT_THAT(s, HasSubstr("\"imputed_interest_rate\":\"0.5\""));
  EXPECT_THAT(s, HasSubstr("\"depreciation_rate\":\"0.15\""));
  // The secret's key is still present, with an empty value, because its input binds to it.
  EXPECT_THAT(s, HasSubstr("\"smtp_password\":\"\""));
  // The closing brace in the expected text also proves that smtp_username is the last key: the
  // stray row would have sorted after it. The characters <, > and & come out as JSON escapes.
  EXPECT_THAT(s, HasSubstr("\"smtp_username\":\"\\u003cb\\u003e\\u0026\"}"));
  EXPECT_THAT(s, Not(HasSubstr("stray")));
}

// Covers the calc form: its signals, the sliders with their computed figures, the presence of the
// other controls and the shared save block.
TEST(CalcPanel, ControlsAndFigures) {
  SettingsData d = Data("calc");
  d.settings = {{"locale", "en"}};
  const std::string s = Render(d);
  // Inside the attribute the JSON quotes are written as &#34;, so the object cannot end the
  // attribute early. ai_enabled comes first as the lowest key.
  EXPECT_THAT(s, HasSubstr("<form id=\"settings-form-calc\" data-signals=\"{&#34;ai_enabled&#34;:&#34;true&#34;,"));
  EXPECT_THAT(s, HasSubstr("&#34;locale&#34;:&#34;en&#34;"));
  // The slider holds a fraction and the text beside it a percentage: 0.03 is shown as 3.0 %. The
  // single quotes of the expression appear escaped in the attribute.
  EXPECT_THAT(s, HasSubstr("<input type=\"range\" id=\"s-interest-rate\" class=\"settings-slider__input\" min=\"0\" "
                           "max=\"0.10\" step=\"0.005\" data-bind=\"imputed_interest_rate\"><span "
                           "class=\"settings-slider__value\" data-computed:_interest_pct=\"(Number($imputed_interest_rate)"
                           "*100).toFixed(1) + &#39; %&#39;\" data-text=\"$_interest_pct\"></span>"));
  // The factor is shown with two decimals behind a multiplication sign, so the default 1.25 reads
  // ×1.25.
  EXPECT_THAT(s, HasSubstr("data-computed:_dep_ev=\"&#39;×&#39; + Number($depreciation_ev_factor).toFixed(2)\""));
  for (const char* id : {"s-depreciation-year1-drop", "s-depreciation-annual-rate", "s-depreciation-ev-factor",
                         "s-currency", "s-inflation-adjust", "s-default-fuel-price", "s-default-elec-price",
                         "s-locale"}) {
    EXPECT_THAT(s, HasSubstr(std::string("id=\"") + id + "\"")) << id;
  }
  // Compares the start of the list, German then French, and leaves the options after them open.
  EXPECT_THAT(s, HasSubstr("<select id=\"s-locale\" class=\"form-input\" data-bind=\"locale\"><option value=\"de\">"
                           "Deutsch</option><option value=\"fr\">Français</option>"));
  EXPECT_THAT(s, HasSubstr("step=\"0.01\" placeholder=\"1.85\" data-bind=\"default_fuel_price\""));
  // Runs on to the closing form tag, which shows that the save block is the last thing in the
  // form. The error line starts hidden.
  EXPECT_THAT(s, HasSubstr("<p class=\"form-error\" role=\"alert\" hidden>Die Einstellungen konnten nicht "
                           "gespeichert werden.</p><a href=\"/\" class=\"btn btn--secondary\">Abbrechen</a> "
                           "<button type=\"submit\" class=\"btn btn--primary\" data-on:click__stop__prevent=\""
                           "@post('/api/settings', {contentType: 'json'})\">Speichern</button></div>"
                           "</form>"));
}

// Covers the rows of stored sources, the add row after them and the page without sources.
TEST(ChargeSourcesPanel, RowsThenTheAddRow) {
  SettingsData d = Data("energie");
  model::ChargeSource a;
  a.ID = "0123456789abcdef0123456789abcdef";
  // Quotes, an umlaut and angle brackets: the quotes and brackets must be escaped in the value
  // attribute while the umlaut passes unchanged.
  a.Label = "Wallbox \"Süd\" <1>";
  a.ChfPerKwh = 0.6;
  model::ChargeSource b;
  b.ID = "01JBBBBBBBBBBBBBBBBBBBBBBB";
  b.Label = "Gratis";
  // More decimals than the field shows; the check below expects 0.12.
  b.ChfPerKwh = 0.12345;
  d.sources = {a, b};
  const std::string s = Render(d);
  // The complete row as one text, so that the edit form and the delete form are seen to stand side
  // by side under the same ID.
  EXPECT_THAT(s, HasSubstr("<div class=\"charge-source-row\"><form class=\"charge-source-edit\" method=\"post\" "
                           "action=\"/api/charge-sources/0123456789abcdef0123456789abcdef\"><input type=\"text\" "
                           "name=\"label\" class=\"form-input\" value=\"Wallbox &#34;Süd&#34; &lt;1&gt;\" required "
                           "aria-label=\"Bezeichnung\"><input type=\"number\" name=\"chf_per_kwh\" class=\"form-input "
                           "charge-source-price\" step=\"0.01\" min=\"0\" required value=\"0.60\" aria-label=\"CHF pro "
                           "kWh\"><span class=\"charge-source-unit\">CHF/kWh</span><button type=\"submit\" class=\"btn "
                           "btn--secondary\">Speichern</button></form><form method=\"post\" action=\"/api/charge-sources/"
                           "0123456789abcdef0123456789abcdef/delete\"><button type=\"submit\" class=\"charge-source-del\" "
                           "title=\"Löschen\" aria-label=\"Löschen\">×</button></form></div>"));
  EXPECT_THAT(s, HasSubstr("value=\"0.12\""));
  const size_t add = s.find("<form class=\"charge-source-row charge-source-edit\" method=\"post\" "
                            "action=\"/api/charge-sources\">");
  // Stops here when the add form is missing, since the substr below needs a valid position.
  ASSERT_NE(add, std::string::npos);
  // The second source's delete form is the end of the list, so a later position puts the add row
  // last.
  EXPECT_GT(add, s.find("01JBBBBBBBBBBBBBBBBBBBBBBB/delete"));
  // Searches from the add row onwards, so the placeholder has to belong to it or what follows.
  EXPECT_THAT(s.substr(add), HasSubstr("placeholder=\"0.00\""));

  // No sources: the add row alone, no empty-state text.
  const std::string none = Render(Data("energie"));
  // The add form follows directly on the opening of the list, leaving no room for another element.
  EXPECT_THAT(none, HasSubstr("<div class=\"charge-source-list\"><form class=\"charge-source-row charge-source-edit\""));
  EXPECT_EQ(PriceField(0), "0.00");
}

// The options of a select, in order, and the markup of the select.
std::vector<std::string> OptionValues(const std::string& page, std::string_view id) {
  // Returns an empty vector when the page has no select with this id, so a comparison with the
  // expected values fails without a crash.
  const size_t from = page.find("<select id=\"" + std::string(id) + "\"");
  const size_t to = page.find("</select>", from);
  std::vector<std::string> out;
  if (from == std::string::npos) return out;
  const std::string sel = page.substr(from, to - from);
  // Works on the text of this one select, so options of other selects do not mix in.
  for (size_t at = sel.find("value=\""); at != std::string::npos; at = sel.find("value=\"", at + 1)) {
    // Skips the seven characters of value=" to reach the value itself, which runs to the next
    // quote.
    at += 7;
    out.push_back(sel.substr(at, sel.find('"', at) - at));
  }
  return out;
}

// The tag that opens the element with the id.
std::string Tag(const std::string& page, std::string_view id) {
  // The id may stand anywhere among the attributes: the search goes back to the nearest < and
  // forward to the next >. An absent element gives an empty string, so a check that something is
  // missing from a tag should be paired with one that finds the tag.
  const size_t at = page.find("id=\"" + std::string(id) + "\"");
  if (at == std::string::npos) return "";
  const size_t open = page.rfind('<', at);
  return page.substr(open, page.find('>', at) - open + 1);
}

// Covers the guide that depends on a stored key, the order and values of the switches, and the
// fields for key and cap.
TEST(OCRPanel, GuideSwitchesKeyAndCap) {
  SettingsData d = Data("ocr");
  const std::string s = Render(d);
  EXPECT_THAT(s, HasSubstr("<form id=\"settings-form-ocr\""));
  const size_t guide = s.find("<div class=\"ocr-setup-callout\">");
  ASSERT_NE(guide, std::string::npos);
  // The guide has to come before the first control.
  EXPECT_LT(guide, s.find("id=\"s-ai-enabled\""));
  // Cuts the page at the start of the list so that the count below begins with its first item.
  const std::string steps = s.substr(s.find("<ol class=\"ocr-setup-steps\">"));
  size_t items = 0;
  // Ends at the closing list tag. When no further item exists, find returns npos, which is larger
  // than that position and also ends the loop.
  for (size_t at = steps.find("<li>"); at < steps.find("</ol>"); at = steps.find("<li>", at + 1)) items++;
  EXPECT_EQ(items, 3u);
  // The blanks are doubled on purpose in the expected text: the translation brings one on each
  // side of the link, and the link helper writes its own.
  EXPECT_THAT(s, HasSubstr("bei  <a href=\"https://console.mistral.ai\" target=\"_blank\" rel=\"noopener\">"
                           "console.mistral.ai</a>  — kein Abo"));
  EXPECT_THAT(s, HasSubstr("<a href=\"https://console.mistral.ai/api-keys\" target=\"_blank\" rel=\"noopener\">"
                           "console.mistral.ai/api-keys</a>"));
  EXPECT_THAT(s, HasSubstr("<p class=\"form-hint\">🔒 Dokumente werden zur Verarbeitung an Mistral AI (Frankreich, "
                           "EU 🇫🇷) gesendet.</p>"));

  // Feature switches in order, each yes then no; retention no then yes.
  size_t last = 0;
  for (const char* id : {"s-ai-ocr", "s-ai-booklet", "s-ai-tankbuch", "s-ai-insight"}) {
    EXPECT_EQ(OptionValues(s, id), (std::vector<std::string>{"true", "false"})) << id;
    // Each switch must start after the one before it; last holds the previous position.
    EXPECT_GT(s.find(std::string("id=\"") + id), last) << id;
    last = s.find(std::string("id=\"") + id);
  }
  EXPECT_EQ(OptionValues(s, "s-ai-enabled"), (std::vector<std::string>{"true", "false"}));
  // The reverse of the other switches: no comes first.
  EXPECT_EQ(OptionValues(s, "s-ocr-store-source"), (std::vector<std::string>{"false", "true"}));
  // Comparing the whole tag also catches an added attribute, such as a placeholder.
  EXPECT_EQ(Tag(s, "s-ocr-cap"),
            "<input type=\"number\" id=\"s-ocr-cap\" class=\"form-input\" min=\"1\" max=\"500\" step=\"1\" "
            "data-bind=\"ocr_monthly_cap\">");
  EXPECT_THAT(Tag(s, "s-ocr-api-key"), HasSubstr("type=\"password\""));
  EXPECT_THAT(Tag(s, "s-ocr-api-key"), HasSubstr("autocomplete=\"off\""));
  EXPECT_THAT(s, HasSubstr("@post('/api/settings'"));

  // The name of the key is enough to make the guide disappear; no value is passed in.
  d.stored_secrets = {"ocr_api_key"};
  EXPECT_THAT(Render(d), Not(HasSubstr("ocr-setup-callout")));
}

// Calls the statement directly, so that the provider setting can be varied without drawing a page.
TEST(OCRPanel, ProviderStatement) {
  const http::Context de = Ctx("de");
  EXPECT_EQ(aiProviderStatement(de, {}), "Dokumente werden zur Verarbeitung an Mistral AI (Frankreich, EU 🇫🇷) gesendet.");
  // A provider stored as an empty string must read like one that was never stored.
  EXPECT_EQ(aiProviderStatement(de, {{"ocr_provider", ""}}), aiProviderStatement(de, {}));
  const std::string unknown = aiProviderStatement(de, {{"ocr_provider", "acme"}});
  // With country and flag both empty, the blank between them is what remains inside the brackets.
  EXPECT_THAT(unknown, HasSubstr(i18n::T(de, "ai.provider.unknown") + " ( )"));
  // The provider's name stays the same in French, while the sentence around it is left unchecked.
  EXPECT_THAT(aiProviderStatement(Ctx("fr"), {}), HasSubstr("Mistral AI"));
}

// Covers the form twice: with nothing stored, then with a stored cadence in the demonstration.
TEST(NotificationsPanel, HorizonKindsAndDigest) {
  SettingsData d = Data("notifications");
  std::string s = Render(d);
  EXPECT_THAT(s, HasSubstr("<form id=\"settings-form-notifications\""));
  EXPECT_EQ(Tag(s, "s-reminder-horizon"),
            "<input type=\"number\" id=\"s-reminder-horizon\" class=\"form-input\" min=\"1\" max=\"365\" "
            "step=\"1\" placeholder=\"30\" data-bind=\"reminder_horizon_days\">");
  // An empty signal lets the placeholder 30 of the tag above show through.
  EXPECT_THAT(s, HasSubstr("&#34;reminder_horizon_days&#34;:&#34;&#34;"));
  // The order runs from the most to the least frequent digest.
  EXPECT_EQ(OptionValues(s, "s-digest-cadence"), (std::vector<std::string>{"daily", "weekly", "monthly"}));
  // With no cadence stored the select shows what the digest does: weekly.
  EXPECT_THAT(s, HasSubstr("&#34;reminder_digest_cadence&#34;:&#34;weekly&#34;"));
  for (const char* id : {"s-remind-mfk", "s-remind-service", "s-remind-payment", "s-notify-reminders"}) {
    EXPECT_EQ(OptionValues(s, id), (std::vector<std::string>{"true", "false"})) << id;
  }
  EXPECT_THAT(Tag(s, "s-notify-email"), HasSubstr("type=\"email\""));
  EXPECT_THAT(Tag(s, "s-notify-email"), Not(HasSubstr("disabled")));

  // A stored cadence must survive the filling in of the weekly default.
  d.settings = {{"reminder_digest_cadence", "monthly"}};
  d.demo = true;
  s = Render(d);
  EXPECT_THAT(s, HasSubstr("&#34;reminder_digest_cadence&#34;:&#34;monthly&#34;"));
  // The leading blank makes this match the separate attribute rather than the end of another word.
  EXPECT_THAT(Tag(s, "s-notify-email"), HasSubstr(" disabled"));
  // In this form the demonstration locks the address but leaves the reminder switches usable.
  EXPECT_THAT(Tag(s, "s-remind-mfk"), Not(HasSubstr("disabled")));
}

// Covers the mail and backup fields, first as an ordinary installation and then as the
// demonstration with one secret stored.
TEST(ServerPanel, FieldsSecretsAndDemo) {
  SettingsData d = Data("server");
  // Two stored values that are not secrets, so they may appear in the signals.
  d.settings = {{"smtp_host", "mx.example.ch"}, {"backup_access_key_id", "AKID"}};
  std::string s = Render(d);
  EXPECT_THAT(s, HasSubstr("<form id=\"settings-form-server\""));
  // No comes first here, as with the retention choice of the document reading panel.
  EXPECT_EQ(OptionValues(s, "s-backup-path-style"), (std::vector<std::string>{"false", "true"}));
  EXPECT_THAT(Tag(s, "s-smtp-port"), HasSubstr("min=\"1\" max=\"65535\" step=\"1\""));
  EXPECT_THAT(Tag(s, "s-smtp-port"), HasSubstr("placeholder=\"587\""));
  // The sample sender contains an angle bracket, which must be escaped inside the attribute.
  EXPECT_THAT(Tag(s, "s-smtp-from"), HasSubstr("placeholder=\"Kamvoral &lt;"));
  EXPECT_THAT(Tag(s, "s-backup-bucket"), HasSubstr("placeholder=\"my-kamvoral-backups\""));
  EXPECT_THAT(Tag(s, "s-backup-region"), HasSubstr("placeholder=\"us-east-1\""));
  // The browser should not fill in these fields by itself, the plain ones included.
  for (const char* id : {"s-smtp-host", "s-smtp-username", "s-smtp-password", "s-backup-bucket", "s-backup-endpoint",
                         "s-backup-region", "s-backup-key", "s-backup-secret"}) {
    EXPECT_THAT(Tag(s, id), HasSubstr("autocomplete=\"off\"")) << id;
  }
  EXPECT_THAT(Tag(s, "s-smtp-password"), HasSubstr("type=\"password\""));
  // Without a stored secret there must be no placeholder, since its dots are the sign that one is
  // set.
  EXPECT_THAT(Tag(s, "s-smtp-password"), Not(HasSubstr("placeholder")));
  EXPECT_THAT(s, HasSubstr("&#34;backup_access_key_id&#34;:&#34;AKID&#34;"));
  // Holds for the whole page, so outside the demonstration nothing at all is locked.
  EXPECT_THAT(s, Not(HasSubstr("disabled")));

  // A stored secret shows as set, never with its value; the demo offers nothing to edit.
  d.stored_secrets = {"smtp_password"};
  d.demo = true;
  s = Render(d);
  EXPECT_THAT(Tag(s, "s-smtp-password"), HasSubstr("placeholder=\"••••••••\""));
  // The backup secret is not among the stored ones, so the dots of the mail password must not
  // appear on it.
  EXPECT_THAT(Tag(s, "s-backup-secret"), Not(HasSubstr("placeholder")));
  // Text, number, password and select controls are all sampled, because each kind has to carry the
  // attribute itself.
  for (const char* id : {"s-smtp-host", "s-smtp-port", "s-smtp-password", "s-public-url", "s-backup-secret",
                         "s-backup-path-style"}) {
    EXPECT_THAT(Tag(s, id), HasSubstr(" disabled")) << id;
  }
}

// Sets the two fields these tests need and leaves the rest of the summary at its defaults.
model::PasskeySummary Key(std::string id, std::string name) {
  model::PasskeySummary k;
  k.ID = std::move(id);
  k.Name = std::move(name);
  return k;
}

// Covers the default profile without a password: setting a first one, adding a passkey, and the
// hints after a refused attempt.
TEST(AccountPanel, OpenDefaultProfile) {
  SettingsData d = Data("account");
  d.profiles = {ui::testing::P("default", "Mein Profil")};
  std::string s = Render(d);
  EXPECT_THAT(s, HasSubstr("<p class=\"header-description\">Profil: <strong>Mein Profil</strong></p>"));
  EXPECT_THAT(s, Not(HasSubstr("settings-profile-hint")));
  EXPECT_THAT(s, HasSubstr("class=\"profile-switcher\""));
  EXPECT_THAT(s, HasSubstr(i18n::T(Ctx("de"), "settings.security.status_open")));
  // Without a password there is none to confirm and none to remove, so neither field may appear.
  EXPECT_THAT(s, Not(HasSubstr("s-current-password")));
  EXPECT_THAT(s, Not(HasSubstr("s-clear-current-password")));
  // The browser enforces the minimum of eight characters, the same number that the hint for
  // "short" names.
  EXPECT_EQ(Tag(s, "s-new-password"),
            "<input type=\"password\" id=\"s-new-password\" name=\"new_password\" class=\"form-input\" "
            "autocomplete=\"new-password\" minlength=\"8\" required>");
  EXPECT_THAT(s, HasSubstr("action=\"/api/profiles/default/password\""));
  EXPECT_THAT(s, HasSubstr(">Passwort festlegen</button>"));
  EXPECT_THAT(s, HasSubstr("Noch keine Passkeys registriert."));
  // The profile id is written into the call, while the label is read from its field at the moment
  // of the click.
  EXPECT_THAT(s, HasSubstr("data-on:click=\"__passkeyRegister('default', "
                           "document.getElementById('s-passkey-label').value)\">Passkey hinzufügen</button>"));

  // Each known error flag maps to its own sentence.
  for (auto [flag, hint] : {std::pair{"short", "Neues Passwort muss mindestens 8 Zeichen lang sein."},
                            {"current", "Aktuelles Passwort ist falsch."}}) {
    d.password_error = flag;
    EXPECT_THAT(Render(d), HasSubstr("<p class=\"settings-profile-hint\">" + std::string(hint) + "</p>")) << flag;
  }
  // A flag the panel does not know shows no hint instead of an empty one.
  d.password_error = "other";
  EXPECT_THAT(Render(d), Not(HasSubstr("settings-profile-hint")));
  // Cleared first, so that the hint below can come from the login error alone.
  d.password_error = "";
  d.login_error = true;
  EXPECT_THAT(Render(d), HasSubstr("<p class=\"settings-profile-hint\">Falsches Passwort.</p>"));
}

// Covers a second profile that has a password and two passkeys.
TEST(AccountPanel, ProtectedProfileWithPasskeys) {
  constexpr const char* kAnna = "01JAAAAAAAAAAAAAAAAAAAAAAA";
  SettingsData d = Data("account");
  d.profile_id = kAnna;
  d.profile_name = "Anna";
  d.is_default = false;
  d.profiles = {ui::testing::P("default", "Mein Profil"), ui::testing::P(kAnna, "Anna", true)};
  // The first name tests HTML escaping, and the second id carries a quote that would end a
  // JavaScript string.
  d.passkeys = {Key("pk1", "Laptop <neu>"), Key("pk'2", "Telefon")};
  const std::string s = Render(d);
  EXPECT_THAT(s, HasSubstr(i18n::T(Ctx("de"), "settings.non_default_hint")));
  EXPECT_THAT(s, HasSubstr("Dieses Profil ist geschützt."));
  // Changing a password asks for the present one, in contrast to the open profile above.
  EXPECT_THAT(Tag(s, "s-current-password"), HasSubstr("autocomplete=\"current-password\""));
  EXPECT_THAT(s, HasSubstr(">Passwort ändern</button>"));
  // Removing the password is a form of its own with its own address, and it too asks for the
  // present password.
  EXPECT_THAT(s, HasSubstr("action=\"/api/profiles/" + std::string(kAnna) + "/password/clear\""));
  EXPECT_THAT(Tag(s, "s-clear-current-password"), HasSubstr("name=\"current_password\""));
  EXPECT_THAT(s, Not(HasSubstr("Noch keine Passkeys")));
  // The name is escaped as text, and the delete request is built from the profile id and the
  // passkey id.
  EXPECT_THAT(s, HasSubstr("<div class=\"form-input\">Laptop &lt;neu&gt;</div><button type=\"button\" "
                           "class=\"charge-source-del\" title=\"Löschen\" aria-label=\"Löschen\" data-on:click=\""
                           "if(confirm('Passkey wirklich löschen?')){fetch('/api/profiles/" +
                           std::string(kAnna) + "/passkeys/pk1',{method:'DELETE'})"));
  EXPECT_THAT(s, HasSubstr("/passkeys/pk\\u00272',"));  // an id cannot leave its string
  // The passkeys keep the order in which they were handed in.
  EXPECT_LT(s.find("Laptop"), s.find("Telefon"));
}

// Covers three cases in which the panel offers no password fields: the demonstration, a profile
// tied to an account, and an active profile missing from the list.
TEST(AccountPanel, DemoAccountAndUnlistedProfiles) {
  SettingsData d = Data("account");
  d.profiles = {ui::testing::P("default", "Mein Profil")};
  d.demo = true;
  std::string s = Render(d);
  EXPECT_THAT(s, HasSubstr(i18n::T(Ctx("de"), "settings.security.disabled_demo")));
  EXPECT_THAT(s, Not(HasSubstr("type=\"password\"")));
  EXPECT_THAT(s, Not(HasSubstr("__passkeyRegister")));

  d.demo = false;
  // An account id on the profile replaces the local controls with a link to the account's own
  // security page.
  d.profiles[0].AccountID = "acc-1";
  s = Render(d);
  EXPECT_THAT(s, HasSubstr("<a href=\"/account/security\">" + i18n::T(Ctx("de"), "settings.security.saas_link")));
  EXPECT_THAT(s, Not(HasSubstr("type=\"password\"")));

  // The active profile is not listed (the list failed): the profile section alone.
  d.profiles.clear();
  s = Render(d);
  EXPECT_THAT(s, HasSubstr("<strong>Mein Profil</strong>"));
  // The profile section draws its name from profile_name and so survives the empty list, while the
  // security section is left out.
  EXPECT_THAT(s, Not(HasSubstr("Sicherheit")));
}

}  // namespace
}  // namespace kamvoral::settings_feature::pages
