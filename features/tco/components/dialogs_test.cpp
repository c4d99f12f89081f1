/*
 * Renders the dialogs through the test contexts of several languages and compares the markup as
 * text. Most checks run on unescaped output so that expressions and JSON read as the browser sees
 * them; checks about escaping itself use the raw output. The refusal tests cover both halves of
 * the path, from a command's status and body to a message id, and from that id to the line patched
 * into the dialog.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/components/battery.h"
#include "features/tco/components/dialog.h"
#include "features/tco/components/odometer.h"
#include "internal/ui/testing.h"

namespace kamvoral::tco::components {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Ampersands come last: done first, they would turn &amp;lt; into &lt; and then into a bracket,
// hiding a text that was escaped twice. Every replacement is shorter than what it replaces, so the
// inner loop ends.
std::string Unescape(std::string s) {
  for (auto [from, to] : {std::pair{"&#34;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, std::string_view(from).size(), to);
  }
  return s;
}

TEST(DialogFrame, SignalsAndEscaping) {
  // Covers key order, the whole number 8.0 written as 8, a null that is kept, and a bracket
  // escaped inside a string.
  EXPECT_EQ(dialogSignals({{"z", 1}, {"a", 8.0}, {"m", nullptr}, {"b", "x<y"}}), R"({"a":8,"b":"x\u003cy","m":null,"z":1})");
  EXPECT_EQ(jsStr("l'auto \"x\" </script> \\"), "l\\u0027auto \\u0022x\\u0022 \\u003c/script\\u003e \\\\");
}

TEST(OdometerModal, WithAndWithoutAReading) {
  auto ctx = ui::testing::Ctx("de");
  html::Writer w;
  ASSERT_TRUE(OdometerModal(w, ctx, "c1", 84200));
  std::string out = Unescape(w.Str());
  EXPECT_THAT(out, StartsWith("<dialog id=\"odo-modal\" class=\"form-modal\""));
  // The signal carries the plain figure as text, while the hint below shows the same reading with
  // digit groups, 84'200.
  EXPECT_THAT(out, HasSubstr("<form id=\"odo-form\" class=\"form-body\" data-signals=\"{\"km\":\"84200\"}\">"));
  EXPECT_THAT(out, HasSubstr("zuletzt: 84'200 km"));
  EXPECT_THAT(out, HasSubstr("data-show=\"$km > 0 && $km < 84200\""));
  EXPECT_THAT(out, HasSubstr("data-on:click__stop__prevent=\"@post('/api/cars/c1/odometer')\""));
  // The two literals join into one: the close button's start tag must not be followed directly by
  // an svg icon.
  EXPECT_THAT(out, Not(HasSubstr("el.closest('dialog').close()\">"  "<svg")));
  // The error line starts empty and hidden, with the general refusal waiting in data-refused, and
  // stands directly before the action row.
  EXPECT_THAT(out, HasSubstr("<p class=\"form-error\" role=\"alert\" data-refused=\"Konnte nicht gespeichert werden.\" "
                             "hidden></p><div class=\"form-actions\">"));
  EXPECT_THAT(out, HasSubstr("data-on:datastar-fetch=\""));
  EXPECT_THAT(out, Not(HasSubstr("ds-request")));
  EXPECT_THAT(out, EndsWith("<script>document.getElementById('odo-modal').showModal();</script></dialog>"));

  html::Writer none;
  // A last reading of 0 means there is none: the field starts empty, the hint is left out, and no
  // positive km can satisfy the comparison with 0. The quote in the car id checks that the id is
  // escaped inside the URL literal.
  ASSERT_TRUE(OdometerModal(none, ui::testing::Ctx("en"), "c'1", 0));
  out = Unescape(none.Str());
  EXPECT_THAT(out, HasSubstr("data-signals=\"{\"km\":\"\"}\""));
  EXPECT_THAT(out, Not(HasSubstr("last:")));
  EXPECT_THAT(out, HasSubstr("$km < 0\""));
  EXPECT_THAT(out, HasSubstr("@post('/api/cars/c\\u00271/odometer')"));
}

TEST(DialogFrame, RefusalTexts) {
  struct {
    int status;
    std::string_view body;
    std::string_view id;
  } cases[] = {
      {400, "Make and model are required\n", "common.refusal.make_model_required"},
      {400, "Gültiger Kilometerstand erforderlich\n", "common.refusal.km_required"},
      {400, "Validation errors: [Zeile 4: km fehlt]\n", "common.refusal.import_invalid"},
      {400, "No valid invoices to save\n", "common.refusal.nothing_valid"},
      {403, "Forbidden\n", "common.refusal.forbidden"},
      {404, "Entry not found\n", "common.refusal.not_found"},
      {400, "Invalid request\n", "common.refusal.not_saved"},
      {500, "Internal server error\n", "common.refusal.not_saved"},
  };
  for (const auto& c : cases) EXPECT_EQ(RefusalMessageID(c.status, c.body), c.id) << c.body;
  for (const auto& [lang, text] : {std::pair{"de", "Konnte nicht gespeichert werden."}, {"fr", "L'enregistrement a échoué."},
                                   {"it", "Impossibile salvare."}, {"en", "Could not be saved."}}) {
    html::Writer w;
    ASSERT_TRUE(SaveRefusal(w, ui::testing::Ctx(lang), "common.refusal.not_saved"));
    // The closing tag directly after the text shows that nothing is appended when there are no
    // details. Unescaping is needed for the apostrophe in the French text.
    EXPECT_THAT(Unescape(w.Str()), HasSubstr(std::string(">") + text + "</p>")) << lang;
  }
  html::Writer en;
  ASSERT_TRUE(SaveRefusal(en, ui::testing::Ctx("en"), "car_form.title"));
  EXPECT_THAT(en.Str(), HasSubstr(">Could not be saved.</p>")) << "only refusal texts are shown";
  // Here the start tag ends right after data-refused, without the hidden attribute of the freshly
  // drawn dialog, so the patched line is visible.
  EXPECT_THAT(en.Str(), StartsWith("<p class=\"form-error\" role=\"alert\" data-refused=\"Could not be saved.\">"));

  // The rows of a refused import stand below the text, the cells in them as text.
  std::vector<std::string> rows;
  // Seven rows, 2 to 8, against a limit of five: rows 2 to 6 are shown, and rows 7 and 8 become
  // the count of 2 more.
  for (int i = 2; i <= 8; i++) rows.push_back("Zeile " + std::to_string(i) + ": ungültiges Datum '<b>'");
  for (const auto& [lang, more] : {std::pair{"de", "… und 2 weitere"}, {"en", "… and 2 more"}}) {
    html::Writer w;
    ASSERT_TRUE(SaveRefusal(w, ui::testing::Ctx(lang), "common.refusal.import_invalid", rows));
    const std::string out = w.Str();
    // Checked without Unescape, because the point is that a cell's markup arrives escaped while
    // the line breaks between rows are real tags.
    EXPECT_THAT(out, HasSubstr(".<br>Zeile 2: ungültiges Datum &#39;&lt;b&gt;&#39;<br>Zeile 3:")) << lang;
    EXPECT_THAT(out, HasSubstr("Zeile 6: ungültiges Datum &#39;&lt;b&gt;&#39;<br>" + std::string(more) + "</p>"))
        << lang;
    EXPECT_THAT(out, Not(HasSubstr("Zeile 7"))) << lang;
  }
}

TEST(BatteryReadingModal, FreshSignalsAndSources) {
  // Number fields start as empty text, not 0, and only the source has a preset.
  EXPECT_EQ(batteryReadingSignals(), R"({"date":"","km":"","note":"","soh_pct":"","source":"dashboard"})");
  auto ctx = ui::testing::Ctx("de");
  html::Writer w;
  ASSERT_TRUE(BatteryReadingModal(w, ctx, "c1"));
  std::string out = Unescape(w.Str());
  EXPECT_THAT(out, StartsWith("<dialog id=\"battery-modal\""));
  EXPECT_THAT(out, HasSubstr("<form id=\"battery-form\""));
  size_t d = out.find("value=\"dashboard\""), o = out.find("value=\"obd\""), c = out.find("value=\"certificate\"");
  EXPECT_TRUE(d < o && o < c) << "sources in their order";
  EXPECT_THAT(out, HasSubstr("@post('/api/cars/c1/battery')"));

  html::Writer row;
  ASSERT_TRUE(BatteryReadingRowActions(row, ui::testing::Ctx("fr"), "r1"));
  // The delete request must sit inside the confirm condition, so that declining sends nothing.
  EXPECT_THAT(Unescape(row.Str()), HasSubstr("if (confirm('"));
  EXPECT_THAT(Unescape(row.Str()), HasSubstr("{ @delete('/api/battery/r1') }"));
  EXPECT_THAT(row.Str(), Not(HasSubstr("'))'"))) << "no raw quote from the catalogue text";
}

}  // namespace
}  // namespace kamvoral::tco::components
