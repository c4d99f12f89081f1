// The notices beside every control that sends the user's data to the outside AI service: what
// for, to which provider in which country, a warning when that country is not recognised as
// giving adequate data protection, and a link to the AI settings; and the short hint that
// stands in for an AI action while the AI features are switched off.
#pragma once

#include <string>
#include <string_view>

#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::ui {

// The message id naming what the AI is used for.
using Purpose = std::string_view;
inline constexpr Purpose kPurposeOCR = "ai.purpose.ocr";
inline constexpr Purpose kPurposeColumns = "ai.purpose.columns";
inline constexpr Purpose kPurposeCostAnalysis = "ai.purpose.cost_analysis";

// What the notice says about the provider (the fields of the AI provider registry's record).
// A record without a country is a provider the registry does not know: it is named as unknown,
// at an unknown location (🌐), with the note that the location is not confirmed.
struct AIProvider {
  std::string ID;
  std::string Name;
  std::string Flag;
  std::string CountryKey;
  bool FADPAdequate = false;
  std::string NoteKey;
};

// "Zur Texterkennung werden Ihre Daten an Mistral AI (Frankreich, EU 🇫🇷) übermittelt."
std::string aiSentence(const http::Context& ctx, Purpose purpose, const AIProvider& provider);
// Empty for an adequate country; else the cross-border warning, then the note when there is one.
std::string aiCrossBorderNote(const http::Context& ctx, const AIProvider& provider);

// <div class="ai-disclaimer" role="note">: lock, sentence, bold warning, link to the settings.
void AIDisclaimer(html::Writer& w, const http::Context& ctx, Purpose purpose,
                  const AIProvider& provider);
// <span class="ai-disabled-hint">: "🚫 KI deaktiviert. In den Einstellungen aktivieren".
void AIDisabledHint(html::Writer& w, const http::Context& ctx);

// The settings tab both link to.
inline constexpr std::string_view kAISettingsURL = "/settings?tab=ocr";

}  // namespace kamvoral::ui
