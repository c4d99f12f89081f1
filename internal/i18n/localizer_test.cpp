#include "internal/i18n/localizer.h"

#include <gtest/gtest.h>

#include "internal/i18n/plural.h"

namespace kamvoral::i18n {
namespace {

TEST(Localizer, LooksUpInItsLanguage) {
  EXPECT_EQ(NewLocalizer("de").T("nav.vergleich"), "Vergleich");
  EXPECT_EQ(NewLocalizer("en").T("nav.vergleich"), "Comparison");
  EXPECT_EQ(NewLocalizer("fr").Locale(), "fr");
  // Codes outside the four languages use the closest one, and keep their own code.
  Localizer ch = NewLocalizer("fr-CH");
  EXPECT_EQ(ch.Locale(), "fr-CH");
  EXPECT_EQ(ch.T("nav.vergleich"), "Comparaison");
  EXPECT_EQ(NewLocalizer("ja").T("nav.vergleich"), "Vergleich");
  EXPECT_EQ(NewLocalizer("").T("nav.vergleich"), "Vergleich");
}

TEST(Localizer, MissingIdRendersTheId) {
  EXPECT_EQ(NewLocalizer("it").T("no.such.message"), "no.such.message");
  EXPECT_EQ(NewLocalizer("it").Tf("no.such.message", {{"Count", 2}}, 2), "no.such.message");
  EXPECT_EQ(NewLocalizer("de").T(""), "");
}

TEST(Localizer, ContextWithoutLocalizerIsGerman) {
  http::Context ctx;
  EXPECT_EQ(T(ctx, "nav.termine"), "Termine");
  EXPECT_EQ(FromCtx(ctx).Locale(), "de");
  WithLocalizer(ctx, NewLocalizer("en"));
  EXPECT_EQ(T(ctx, "nav.termine"), "Reminders");
  EXPECT_EQ(Tf(ctx, "mfk.ok_until", {{"Date", "2026-07-06"}}), "MFK OK until 2026-07-06");
}

TEST(Localizer, PluralForms) {
  struct Case {
    const char* lang;
    const char* id;
    std::int64_t count;
    const char* want;
  };
  const Case cases[] = {
      {"de", "fahrzeuge.entries_count", 1, "1 Eintrag"},
      {"de", "fahrzeuge.entries_count", 0, "0 Einträge"},
      {"de", "fahrzeuge.entries_count", 7, "7 Einträge"},
      {"fr", "fahrzeuge.entries_count", 0, "0 entrée"},  // French counts 0 as singular
      {"fr", "fahrzeuge.entries_count", 1, "1 entrée"},
      {"fr", "fahrzeuge.entries_count", 2, "2 entrées"},
      {"it", "fahrzeuge.entries_count", 0, "0 voci"},
      {"en", "fahrzeuge.entries_count", 1, "1 Entry"},
      {"de", "cardetail.journal.scans_left", 1, "1 Scan übrig"},
      // German has only "other" for these: the count still fills it.
      {"de", "tankbuch.error_count", 1, "1 Fehler"},
      {"en", "tankbuch.error_count", 1, "1 error"},
      {"de", "wizard.tier.wear_by_age", 1, "Alter 1 J."},
      {"fr", "wizard.tier.wear_by_age", 1, "Âge 1 an"},
      // Whole millions are "many" in French, which the catalogues do not carry: "other".
      {"fr", "fahrzeuge.entries_count", 1000000, "1000000 entrées"},
  };
  for (const auto& c : cases) {
    Args data = {{"Count", c.count}, {"Age", c.count}};
    EXPECT_EQ(NewLocalizer(c.lang).Tf(c.id, data, c.count), c.want) << c.lang << " " << c.count;
  }
  // Without a count the "other" text is used.
  EXPECT_EQ(NewLocalizer("de").Tf("fahrzeuge.entries_count", {{"Count", 1}}), "1 Einträge");
  // With a count and no data the count is PluralCount; other placeholders stay empty.
  EXPECT_EQ(NewLocalizer("de").Tf("fahrzeuge.entries_count", {}, 1), " Eintrag");
}

TEST(Localizer, CardinalRules) {
  EXPECT_EQ(CardinalForm("de", 1), PluralForm::One);
  EXPECT_EQ(CardinalForm("de", 0), PluralForm::Other);
  EXPECT_EQ(CardinalForm("en", -1), PluralForm::One);
  EXPECT_EQ(CardinalForm("fr", 0), PluralForm::One);
  EXPECT_EQ(CardinalForm("fr", 2), PluralForm::Other);
  EXPECT_EQ(CardinalForm("fr", 2000000), PluralForm::Many);
  EXPECT_EQ(CardinalForm("it", 1000000), PluralForm::Many);
  EXPECT_EQ(CardinalForm("de", 1000000), PluralForm::Other);
  EXPECT_EQ(CardinalForm("fr-CH", 0), PluralForm::One);
  EXPECT_EQ(CardinalForm("de", INT64_MIN), PluralForm::Other);
}

TEST(Localizer, FillTemplate) {
  EXPECT_EQ(*FillTemplate("{{.A}} und {{ .B }}", {{"A", "x"}, {"B", 2}}), "x und 2");
  EXPECT_EQ(*FillTemplate("ohne", {}), "ohne");
  EXPECT_EQ(*FillTemplate("{{.Missing}}!", {}), "!");
  EXPECT_EQ(*FillTemplate("{n} Dateien", {}), "{n} Dateien");  // not a placeholder
  EXPECT_EQ(*FillTemplate("<b>{{.A}}</b>", {{"A", "<i>"}}), "<b><i></b>");  // no escaping here
  EXPECT_FALSE(FillTemplate("{{A}}", {}));
  EXPECT_FALSE(FillTemplate("{{.A", {}));
  EXPECT_FALSE(FillTemplate("{{.}}", {}));
}

}  // namespace
}  // namespace kamvoral::i18n
