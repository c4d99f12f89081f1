/*
 * Draws the form for the AI and document reading settings. While no API key is stored it puts a
 * three-step guide to getting one at the top. Below come the main switch with a statement of which
 * provider receives the documents, the switches of the single features, the retention choice, and
 * the key and monthly cap. The provider statement is also callable on its own and depends on the
 * settings and the request's language.
 */
#include "features/settings/pages/controls.h"
#include "features/settings/pages/panels.h"
#include "internal/ai/provider.h"

namespace kamvoral::settings_feature::pages {

namespace {

// Where a key for the AI service is obtained.
constexpr std::string_view kConsoleURL = "https://console.mistral.ai";
constexpr std::string_view kAPIKeysURL = "https://console.mistral.ai/api-keys";

// A link that opens in a new browsing context and shows its address without the scheme.
void ExternalLink(html::Writer& w, std::string_view url) {
  std::string_view text = url.substr(url.find("://") + 3);
  w << " <a href=\"" << html::URL(url) << "\" target=\"_blank\" rel=\"noopener\">" << text << "</a> ";
}

// Each step is a bold lead and a text; the first two texts are split into prefix and suffix so
// that the link can sit inside the translated sentence.
void SetupGuide(html::Writer& w, const i18n::Localizer& loc) {
  w << "<div class=\"ocr-setup-callout\"><div class=\"ocr-setup-callout-title\">" << loc.T("settings.ocr.setup_title")
    << "</div><ol class=\"ocr-setup-steps\"><li><strong>" << loc.T("settings.ocr.step1_bold") << "</strong> "
    << loc.T("settings.ocr.step1_prefix");
  ExternalLink(w, kConsoleURL);
  w << loc.T("settings.ocr.step1_suffix") << "</li><li><strong>" << loc.T("settings.ocr.step2_bold")
    << "</strong> " << loc.T("settings.ocr.step2_prefix");
  ExternalLink(w, kAPIKeysURL);
  w << loc.T("settings.ocr.step2_suffix") << "</li><li><strong>" << loc.T("settings.ocr.step3_bold")
    << "</strong> " << loc.T("settings.ocr.step3_suffix") << "</li></ol><p class=\"ocr-setup-callout-note\">"
    << loc.T("settings.ocr.privacy_note") << "</p></div>";
}

}  // namespace

// A missing ocr_provider is passed on as an empty string, so it reads the same as one stored
// empty.
std::string aiProviderStatement(const http::Context& ctx, const Settings& settings) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  auto it = settings.find("ocr_provider");
  const ai::Provider p = ai::Resolve(it == settings.end() ? std::string_view() : std::string_view(it->second));
  return loc.Tf("settings.ai.provider_statement",
                {{"Provider", p.Name.empty() ? loc.T("ai.provider.unknown") : p.Name},
                 {"Country", p.CountryKey.empty() ? std::string() : loc.T(p.CountryKey)},
                 {"Flag", p.Flag}});
}

void ocrPanel(html::Writer& w, const http::Context& ctx, const Settings& settings, bool key_stored) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const Options yes_no = YesNo(loc);
  FormStart(w, "settings-form-ocr", settings);
  w << "<div class=\"form-section\"><h2 class=\"form-section-title\">" << loc.T("settings.section.ocr") << "</h2>";
  // key_stored has to come from the caller, because the signals carry the key as an empty string
  // whether or not one is stored.
  if (!key_stored) SetupGuide(w, loc);

  w << "<div class=\"form-field\" style=\"margin-bottom:1rem\">";
  Label(w, "s-ai-enabled", loc.T("settings.field.ai_enabled.label"));
  Select(w, "s-ai-enabled", "ai_enabled", yes_no);
  Hint(w, loc.T("settings.field.ai_enabled.hint"));
  // The joined text is a temporary that lives until the call returns, long enough for the view
  // that Hint takes.
  Hint(w, "🔒 " + aiProviderStatement(ctx, settings));
  w << "</div>";

  LabelHeading(w, loc.T("settings.ai.features_title"));
  w << "<div class=\"form-grid\" style=\"margin-bottom:1rem\">";
  SelectField(w, "s-ai-ocr", "ai_ocr", loc.T("settings.field.ai_ocr.label"), yes_no);
  SelectField(w, "s-ai-booklet", "ai_booklet", loc.T("settings.field.ai_booklet.label"), yes_no);
  SelectField(w, "s-ai-tankbuch", "ai_tankbuch", loc.T("settings.field.ai_tankbuch.label"), yes_no);
  SelectField(w, "s-ai-insight", "ai_insight", loc.T("settings.field.ai_insight.label"), yes_no);
  w << "</div>";

  w << "<div class=\"form-field\" style=\"margin-bottom:1rem\">";
  Label(w, "s-ocr-store-source", loc.T("settings.ocr.retention_label"));
  // Written out instead of using yes_no, because here "false" comes first.
  Select(w, "s-ocr-store-source", "ocr_store_source", {{"false", loc.T("common.no")}, {"true", loc.T("common.yes")}});
  Hint(w, loc.T("settings.ocr.retention_hint"));
  w << "</div>";

  w << "<div class=\"form-grid\"><div class=\"form-field\">";
  Label(w, "s-ocr-api-key", loc.T("settings.field.ocr_api_key.label"));
  // The bound signal starts empty even when a key is stored, so the field never shows the stored
  // key.
  w << "<input type=\"password\" id=\"s-ocr-api-key\" class=\"form-input\" autocomplete=\"off\" placeholder=\""
    << html::Attr(loc.T("settings.field.ocr_api_key.placeholder")) << "\" data-bind=\"ocr_api_key\"></div>"
    << "<div class=\"form-field\">";
  Label(w, "s-ocr-cap", loc.T("settings.field.ocr_cap.label"));
  // The cap starts from the signal default "10" when nothing is stored, so it needs no
  // placeholder.
  w << "<input type=\"number\" id=\"s-ocr-cap\" class=\"form-input\" min=\"1\" max=\"500\" step=\"1\" "
       "data-bind=\"ocr_monthly_cap\"></div></div></div>";
  settingsFormActions(w, ctx);
  w << "</form>";
}

}  // namespace kamvoral::settings_feature::pages
