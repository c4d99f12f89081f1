#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "features/settings/pages/frame.h"
#include "features/settings/pages/panels.h"
#include "internal/ui/testing.h"

namespace kamvoral::settings_feature::pages {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ui::testing::Ctx;

std::string Render(const SettingsData& d, std::string_view lang = "de") {
  html::Writer w;
  EXPECT_TRUE(SettingsContent(w, Ctx(lang), d));
  return w.Take();
}

SettingsData Data(std::string_view tab) {
  SettingsData d;
  d.tab = std::string(ActiveTab(tab));
  d.profile_id = "default";
  d.profile_name = "Mein Profil";
  return d;
}

TEST(SettingsFrame, TabChoiceAndBar) {
  for (const char* tab : {"", "calc", "OCR", "Server", "bogus", "energie "}) {
    EXPECT_EQ(ActiveTab(tab), "calc") << tab;
  }
  for (const char* tab : {"ocr", "energie", "notifications", "server", "account"}) {
    EXPECT_EQ(ActiveTab(tab), tab);
  }
  const std::string s = Render(Data("OCR"));
  EXPECT_THAT(s, HasSubstr("<div class=\"settings-content\"><nav class=\"car-tabs\" aria-label=\"Einstellungsbereiche\">"
                           "<a href=\"/settings?tab=calc\" class=\"car-tab car-tab--active\"><svg class=\"icon\" "
                           "aria-hidden=\"true\" focusable=\"false\"><use href=\"/static/icons.svg#i-coins\"></use></svg>"
                           "<span class=\"car-tab__label\">TCO-Berechnung</span></a>"
                           "<a href=\"/settings?tab=ocr\" class=\"car-tab\">"));
  // One active link, six links in the bar's order.
  size_t active = 0, at = 0;
  while ((at = s.find("car-tab--active", at + 1)) != std::string::npos) active++;
  EXPECT_EQ(active, 1u);
  size_t last = 0;
  for (const char* id : {"calc", "ocr", "energie", "notifications", "server", "account"}) {
    size_t p = s.find(std::string("/settings?tab=") + id + "\"");
    ASSERT_NE(p, std::string::npos) << id;
    EXPECT_GT(p, last) << id;
    last = p;
  }
  EXPECT_THAT(s, HasSubstr("id=\"settings-form-calc\""));
}

TEST(SettingsSignals, DefaultsOverlaySecretsAndOrder) {
  const nlohmann::ordered_json fresh = nlohmann::ordered_json::parse(settingsSignals({}));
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

  const std::string s = settingsSignals({{"imputed_interest_rate", "0.5"},
                                         {"depreciation_rate", "0.15"},
                                         {"ocr_api_key", "sk-leak"},
                                         {"smtp_password", "pw-leak"},
                                         {"ocr_usage_2026_07", "3"},
                                         {"insight_usage_2026_07", "2"},
                                         {"last_reminder_digest_at", "2026-07-01 08:00:00"},
                                         {"zz_free", "<b>&"}});
  EXPECT_THAT(s, Not(HasSubstr("leak")));
  EXPECT_THAT(s, Not(HasSubstr("usage")));
  EXPECT_THAT(s, Not(HasSubstr("last_reminder")));
  EXPECT_THAT(s, HasSubstr("\"imputed_interest_rate\":\"0.5\""));
  EXPECT_THAT(s, HasSubstr("\"depreciation_rate\":\"0.15\""));
  EXPECT_THAT(s, HasSubstr("\"smtp_password\":\"\""));
  EXPECT_THAT(s, HasSubstr("\"zz_free\":\"\\u003cb\\u003e\\u0026\"}"));
}

TEST(CalcPanel, ControlsAndFigures) {
  SettingsData d = Data("calc");
  d.settings = {{"locale", "en"}};
  const std::string s = Render(d);
  EXPECT_THAT(s, HasSubstr("<form id=\"settings-form-calc\" data-signals=\"{&#34;ai_enabled&#34;:&#34;true&#34;,"));
  EXPECT_THAT(s, HasSubstr("&#34;locale&#34;:&#34;en&#34;"));
  EXPECT_THAT(s, HasSubstr("<input type=\"range\" id=\"s-interest-rate\" class=\"settings-slider__input\" min=\"0\" "
                           "max=\"0.10\" step=\"0.005\" data-bind=\"imputed_interest_rate\"><span "
                           "class=\"settings-slider__value\" data-computed:_interest_pct=\"(Number($imputed_interest_rate)"
                           "*100).toFixed(1) + &#39; %&#39;\" data-text=\"$_interest_pct\"></span>"));
  EXPECT_THAT(s, HasSubstr("data-computed:_dep_ev=\"&#39;×&#39; + Number($depreciation_ev_factor).toFixed(2)\""));
  for (const char* id : {"s-depreciation-year1-drop", "s-depreciation-annual-rate", "s-depreciation-ev-factor",
                         "s-currency", "s-inflation-adjust", "s-default-fuel-price", "s-default-elec-price",
                         "s-locale"}) {
    EXPECT_THAT(s, HasSubstr(std::string("id=\"") + id + "\"")) << id;
  }
  EXPECT_THAT(s, HasSubstr("<select id=\"s-locale\" class=\"form-input\" data-bind=\"locale\"><option value=\"de\">"
                           "Deutsch</option><option value=\"fr\">Français</option>"));
  EXPECT_THAT(s, HasSubstr("step=\"0.01\" placeholder=\"1.85\" data-bind=\"default_fuel_price\""));
  EXPECT_THAT(s, HasSubstr("<div class=\"form-actions\"><a href=\"/\" class=\"btn btn--secondary\">Abbrechen</a> "
                           "<button type=\"submit\" class=\"btn btn--primary\" data-on:click__stop__prevent=\""
                           "@post('/api/settings', {contentType: 'json'})\">Speichern</button></div>"
                           "</form>"));
}

TEST(ChargeSourcesPanel, RowsThenTheAddRow) {
  SettingsData d = Data("energie");
  model::ChargeSource a;
  a.ID = "0123456789abcdef0123456789abcdef";
  a.Label = "Wallbox \"Süd\" <1>";
  a.ChfPerKwh = 0.6;
  model::ChargeSource b;
  b.ID = "01JBBBBBBBBBBBBBBBBBBBBBBB";
  b.Label = "Gratis";
  b.ChfPerKwh = 0.12345;
  d.sources = {a, b};
  const std::string s = Render(d);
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
  ASSERT_NE(add, std::string::npos);
  EXPECT_GT(add, s.find("01JBBBBBBBBBBBBBBBBBBBBBBB/delete"));
  EXPECT_THAT(s.substr(add), HasSubstr("placeholder=\"0.00\""));

  // No sources: the add row alone, no empty-state text.
  const std::string none = Render(Data("energie"));
  EXPECT_THAT(none, HasSubstr("<div class=\"charge-source-list\"><form class=\"charge-source-row charge-source-edit\""));
  EXPECT_EQ(PriceField(0), "0.00");
}

}  // namespace
}  // namespace kamvoral::settings_feature::pages
