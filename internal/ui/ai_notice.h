// The notices beside every control that sends the user's data to the outside AI service: what
// for, to which provider in which country, a warning when that country is not recognised as
// giving adequate data protection, and a link to the AI settings; and the short hint that
// stands in for an AI action while the AI features are switched off.
#pragma once

#include <string>
#include <string_view>

#include "internal/ai/provider.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::ui {

// The message id naming what the AI is used for.
using Purpose = std::string_view;
inline constexpr Purpose kPurposeOCR = "ai.purpose.ocr";
inline constexpr Purpose kPurposeColumns = "ai.purpose.columns";
inline constexpr Purpose kPurposeCostAnalysis = "ai.purpose.cost_analysis";

// The provider is the registry's record (ai::Resolve, or the request's ai::StateFromCtx). A
// record without a country is a provider the registry does not know: the notice names it as an
// unknown provider at an unknown location (🌐), with the note that the location is not confirmed.
// "Zur Texterkennung werden Ihre Daten an Mistral AI (Frankreich, EU 🇫🇷) übermittelt."
std::string aiSentence(const http::Context& ctx, Purpose purpose, const ai::Provider& provider);
// Empty for an adequate country; else the cross-border warning, then the note when there is one.
std::string aiCrossBorderNote(const http::Context& ctx, const ai::Provider& provider);

// <div class="ai-disclaimer" role="note">: lock, sentence, bold warning, link to the settings.
void AIDisclaimer(html::Writer& w, const http::Context& ctx, Purpose purpose,
                  const ai::Provider& provider);
// <span class="ai-disabled-hint">: "🚫 KI deaktiviert. In den Einstellungen aktivieren".
void AIDisabledHint(html::Writer& w, const http::Context& ctx);

// The settings tab both link to.
inline constexpr std::string_view kAISettingsURL = "/settings?tab=ocr";

}  // namespace kamvoral::ui
