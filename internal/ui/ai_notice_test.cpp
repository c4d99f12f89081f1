/*
 * Pins the markup and wording of the AI notices by rendering them into a writer and comparing the
 * text. Provider records come from the registry through ai::Resolve or are built by hand, and
 * Notice turns one into a finished string. The cases go from an adequate provider over an unknown
 * one to a foreign one, then to the hint shown when AI is off.
 */
#include "internal/ui/ai_notice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/ui/testing.h"

#include "internal/i18n/localizer.h"

namespace kamvoral::ui {
namespace {

using testing::Ctx;

using ::testing::HasSubstr;
using ::testing::Not;

ai::Provider Mistral() { return ai::Resolve("mistral"); }

std::string Notice(const ai::Provider& p, Purpose purpose = kPurposeOCR, std::string_view lang = "de") {
  html::Writer w;
  AIDisclaimer(w, Ctx(lang), purpose, p);
  return w.Take();
}

TEST(AIDisclaimer, AdequateProvider) {
  // Full equality, so a warning element appearing for an adequate country would fail here too.
  EXPECT_EQ(Notice(Mistral()),
            "<div class=\"ai-disclaimer\" role=\"note\"><span class=\"ai-disclaimer__icon\" aria-hidden=\"true\">🔒"
            "</span> <span class=\"ai-disclaimer__body\">Zur Texterkennung werden Ihre Daten an Mistral AI "
            "(Frankreich, EU 🇫🇷) übermittelt. </span> <a class=\"ai-disclaimer__link\" "
            "href=\"/settings?tab=ocr\">In den Einstellungen verwalten</a></div>");
  EXPECT_THAT(Notice(Mistral(), kPurposeCostAnalysis, "en"),
              HasSubstr("For cost analysis, your data is sent to Mistral AI (France, EU 🇫🇷)."));
}

TEST(AIDisclaimer, UnknownProviderWarns) {
  // What the registry gives for an id it does not hold: no texts, not adequate.
  ai::Provider unknown = ai::Resolve("acme");
  // An unknown id still yields a usable record. The needle runs to the closing span, so nothing
  // may follow the warning.
  EXPECT_THAT(Notice(unknown),
              HasSubstr("Zur Texterkennung werden Ihre Daten an einen unbekannten Anbieter (unbekannter Standort 🌐) "
                        "übermittelt.   <strong class=\"ai-disclaimer__warn\">Datentransfer ausserhalb der "
                        "Schweiz/EU. Der Verarbeitungsstandort ist nicht bestätigt.</strong></span>"));

  // A known country that is not adequate and has no note: the warning alone.
  ai::Provider abroad{"x", "Abroad AI", "🏳", "ai.country.fr_eu", false, ""};
  // The strong element closes right after the first sentence, which shows that an empty note adds
  // no text.
  EXPECT_THAT(Notice(abroad),
              HasSubstr("<strong class=\"ai-disclaimer__warn\">Datentransfer ausserhalb der Schweiz/EU.</strong>"));
  // A provider name with markup stays text.
  abroad.Name = "<i>AI</i>";
  EXPECT_THAT(Notice(abroad), HasSubstr("an &lt;i&gt;AI&lt;/i&gt; ("));
  EXPECT_THAT(Notice(abroad), Not(HasSubstr("<i>")));
}

TEST(AIDisabledHint, LinksToTheSameTab) {
  html::Writer w;
  AIDisabledHint(w, Ctx("de"));
  EXPECT_EQ(w.Str(),
            "<span class=\"ai-disabled-hint\"><span aria-hidden=\"true\">🚫</span> KI deaktiviert. "
            "<a class=\"ai-disclaimer__link\" href=\"/settings?tab=ocr\">In den Einstellungen aktivieren</a></span>");
}

}  // namespace
}  // namespace kamvoral::ui
