/*
 * Builds the notices shown around AI features: who receives the data and in which country, a
 * warning when that country's protection is not marked adequate, and a hint for when AI is
 * disabled. AIDisclaimer puts the two text helpers together; texts come from the localizer of the
 * request.
 */
#include "internal/ui/ai_notice.h"

#include "internal/i18n/localizer.h"

namespace kamvoral::ui {

namespace {

constexpr std::string_view kGlobe = "\U0001F310";

bool Unknown(const ai::Provider& p) { return p.CountryKey.empty(); }

}  // namespace

std::string aiSentence(const http::Context& ctx, Purpose purpose, const ai::Provider& provider) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  const std::string name = provider.Name.empty() ? loc.T("ai.provider.unknown") : provider.Name;
  const std::string country =
      loc.T(Unknown(provider) ? std::string_view("ai.country.unknown") : provider.CountryKey);
  // A provider without a country key still shows its own flag if it has one; the globe stands in
  // only when both are empty.
  const std::string flag =
      Unknown(provider) && provider.Flag.empty() ? std::string(kGlobe) : provider.Flag;
  return loc.Tf("ai.disclaimer.sent", {{"Purpose", loc.T(purpose)},
                                       {"Provider", name},
                                       {"Country", country},
                                       {"Flag", flag}});
}

// An empty result means no warning, and AIDisclaimer then leaves out the whole strong element.
std::string aiCrossBorderNote(const http::Context& ctx, const ai::Provider& provider) {
  if (provider.FADPAdequate) return "";
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  std::string note = loc.T("ai.disclaimer.cross_border");
  std::string_view key = provider.NoteKey;
  // The provider's own note comes first. Without one, an unknown country gets the general note,
  // and a known country gets the cross-border sentence alone.
  if (key.empty() && Unknown(provider)) key = "ai.note.unknown";
  if (!key.empty()) {
    note += " ";
    note += loc.T(key);
  }
  return note;
}

void AIDisclaimer(html::Writer& w, const http::Context& ctx, Purpose purpose,
                  const ai::Provider& provider) {
  const std::string note = aiCrossBorderNote(ctx, provider);
  w << "<div class=\"ai-disclaimer\" role=\"note\"><span class=\"ai-disclaimer__icon\" "
       "aria-hidden=\"true\">🔒</span> <span class=\"ai-disclaimer__body\">"
    << aiSentence(ctx, purpose, provider) << " ";
  if (!note.empty()) w << "  <strong class=\"ai-disclaimer__warn\">" << note << "</strong>";
  w << "</span> <a class=\"ai-disclaimer__link\" href=\"" << html::URL(kAISettingsURL) << "\">"
    << i18n::T(ctx, "ai.disclaimer.manage") << "</a></div>";
}

void AIDisabledHint(html::Writer& w, const http::Context& ctx) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  w << "<span class=\"ai-disabled-hint\"><span aria-hidden=\"true\">🚫</span> "
    << loc.T("ai.disabled_hint.prefix") << " <a class=\"ai-disclaimer__link\" href=\""
    << html::URL(kAISettingsURL) << "\">" << loc.T("ai.disabled_hint.link") << "</a></span>";
}

}  // namespace kamvoral::ui
