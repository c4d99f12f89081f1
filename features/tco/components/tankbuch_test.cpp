// The fuel-log dialogs and preview as the server renders them: the limits of the table and the
// message list, the number formats, the energy badge, the hint, the mapping signal, and the
// actions with their payloads and escaped vehicle ids.
#include "features/tco/components/tankbuch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/components/testing.h"

namespace kamvoral::tco::components {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Count;

// The one flag sets both the AI switch and the presence of a key, so a test here gets the AI
// either fully available or fully off, never enabled without a key.
http::Context German(bool ai_on = false) { return testing::WithAI(ai_on, ai_on); }

// Builds an analysis whose counts agree with its lists: TotalRows is valid plus errors, so Rows(0,
// 7) reads as 0 of 7 rows. Error messages start at "Zeile 2", the first line after a header line.
TankbuchPreviewData Rows(int valid, int errors) {
  TankbuchPreviewData d;
  d.CarID = "c1";
  // The values force formatting to show: 42.5 must gain a decimal, 76.075 must lose one and come
  // out as 76.08, and the empty Distance must still give its own empty cell.
  for (int i = 0; i < valid; i++) d.Rows.push_back({"2024-03-01", 128450, 42.5, "L", 76.075, "Shell", "", "fuel"});
  for (int i = 0; i < errors; i++) d.Errors.push_back("Zeile " + std::to_string(i + 2) + ": Ungültiges Datum");
  d.ValidRows = valid;
  d.ErrorCount = errors;
  d.TotalRows = valid + errors;
  d.Unit = "L";
  d.Category = "fuel";
  d.MappingJSON = R"({"date_col":0})";
  return d;
}

// Checks the status with EXPECT rather than ASSERT, because a gtest ASSERT can only return from a
// function without a result.
std::string Preview(const TankbuchPreviewData& d) {
  html::Writer w;
  EXPECT_TRUE(TankbuchPreview(w, German(), d));
  return w.Take();
}

TEST(TankbuchPreview, TableLimitsAndFormats) {
  // Twelve rows pass the limit of ten by two, which gives the "2 weitere Zeilen" row, while the
  // button and the summary still count all twelve.
  const std::string twelve = Preview(Rows(12, 0));
  EXPECT_EQ(Count(twelve, "<tr><td>2024-03-01</td>"), 10u);
  EXPECT_THAT(twelve, HasSubstr("<tr class=\"preview-more-rows\"><td colspan=\"6\">… und 2 weitere Zeilen</td></tr>"));
  EXPECT_THAT(twelve, HasSubstr("<td class=\"align-right\">42.50 L</td><td class=\"align-right\">76.08</td>"
                                "<td class=\"align-right\">128450</td><td class=\"align-right\"></td>"));
  EXPECT_THAT(twelve, HasSubstr(">12 Einträge importieren</button>"));
  EXPECT_THAT(twelve, HasSubstr("12 von 12 Zeilen erkannt"));
  EXPECT_THAT(twelve, Not(HasSubstr("error-count")));
  EXPECT_THAT(twelve, Not(HasSubstr("import-errors")));
  // Exactly ten rows is the boundary: the table is full but nothing is left over, so the extra row
  // must not appear.
  EXPECT_THAT(Preview(Rows(10, 0)), Not(HasSubstr("preview-more-rows")));

  // Seven messages against a limit of five. The closing item carries a class, so it does not match
  // "<li>Zeile" and the count stays at the five real messages.
  const std::string seven = Preview(Rows(0, 7));
  EXPECT_EQ(Count(seven, "<li>Zeile"), 5u);
  EXPECT_THAT(seven, HasSubstr("<li class=\"more-errors\">"));
  EXPECT_THAT(seven, HasSubstr("<span class=\"error-count\">· 7 Fehler</span>"));
  EXPECT_THAT(seven, HasSubstr("0 von 7 Zeilen erkannt"));
  EXPECT_THAT(seven, Not(HasSubstr("<table"))) << "no valid row, no table";
  EXPECT_THAT(seven, Not(HasSubstr("/confirm"))) << "no valid row, no import button";
  EXPECT_THAT(seven, HasSubstr(">Abbrechen</button>"));
}

TEST(TankbuchPreview, BadgeHintAndMappingSignal) {
  TankbuchPreviewData fuel = Rows(1, 0);
  const std::string f = Preview(fuel);
  EXPECT_THAT(f, HasSubstr("class=\"ocr-confidence ocr-confidence--medium\">⛽ Treibstoff (L)</span>"));
  EXPECT_THAT(f, HasSubstr("Spalten per Stichwort erkannt (ohne KI) — bitte die Vorschau prüfen."));
  EXPECT_THAT(f, HasSubstr("data-signals=\"{&#34;tbmap&#34;: {&#34;date_col&#34;:0}}\""));

  TankbuchPreviewData ev = Rows(1, 0);
  ev.Unit = "kWh";
  ev.Category = "electricity";
  ev.UsedLLM = true;
  // Without a mapping the signal must still be declared, as a literal null; an empty string in
  // that place would make the signals object invalid.
  ev.MappingJSON.clear();
  const std::string e = Preview(ev);
  EXPECT_THAT(e, HasSubstr("class=\"ocr-confidence ocr-confidence--high\">⚡ Strom (kWh)</span>"));
  EXPECT_THAT(e, Not(HasSubstr("ohne KI")));
  EXPECT_THAT(e, HasSubstr("data-signals=\"{&#34;tbmap&#34;: null}\""));
}

TEST(TankbuchPreview, CellsEscapedAndConfirmPayload) {
  TankbuchPreviewData d = Rows(1, 0);
  // An id that would end the JavaScript string of the action if it were written raw, to prove that
  // it is escaped inside the URL literal.
  d.CarID = "x');alert(1);//";
  d.Rows[0].Description = "<b>Shell</b>";
  const std::string p = Preview(d);
  EXPECT_THAT(p, HasSubstr("<td>&lt;b&gt;Shell&lt;/b&gt;</td>"));
  EXPECT_THAT(p, Not(HasSubstr("x');alert")));
  EXPECT_THAT(p, HasSubstr("$csv_data = $csv.trim(); $mapping = $tbmap; @post("));
  // The mapping is an object, so the pattern also accepts a dot after the name, as in
  // mapping.date_col. The raw csv and tbmap signals match nothing in it and stay out of the
  // payload.
  EXPECT_THAT(p, HasSubstr("/confirm&#39;, {filterSignals: {include: /^(tabId|csv_data|skip_header|mapping)(\\.|$)/}})"));
  EXPECT_THAT(p, HasSubstr("data-dialog-save")) << "the dialog closes only on an accepted import";
  EXPECT_THAT(p, HasSubstr("class=\"form-error\""));
}

// Compares the two ways into the import. The paste dialog starts with an empty preview region and
// an eight-row text area with a placeholder; the file dialog gets its signals ready made, has six
// rows and shows its preview at once.
TEST(TankbuchModal, PasteAndFileDialogs) {
  html::Writer w;
  ASSERT_TRUE(TankbuchModal(w, German(), "c1"));
  const std::string m = w.Take();
  EXPECT_THAT(m, HasSubstr("<dialog id=\"tankbuch-modal\" class=\"form-modal form-modal--wide\""));
  EXPECT_THAT(m, HasSubstr("data-signals=\"{&#34;csv&#34;: &#34;&#34;, &#34;skip_header&#34;: true, "
                           "&#34;tbmap&#34;: null}\""));
  EXPECT_THAT(m, HasSubstr("$csv_data = $csv.trim(); @post(&#39;/api/cars/c1/entries/import/tankbuch&#39;, "
                           "{filterSignals: {include: /^(tabId|csv_data|skip_header)$/}})"));
  EXPECT_THAT(m, HasSubstr("<div id=\"tankbuch-preview\"><p class=\"form-error\" role=\"alert\""))
      << "a refused analysis shows before any preview";
  EXPECT_THAT(m, HasSubstr("rows=\"8\" placeholder="));
  EXPECT_THAT(m, HasSubstr("data-bind=\"skip_header\" checked>"));
  EXPECT_THAT(m, Not(HasSubstr("ai-disclaimer"))) << "no notice while the AI is off";

  html::Writer wa;
  ASSERT_TRUE(TankbuchModal(wa, German(true), "c1"));
  EXPECT_THAT(wa.Take(), HasSubstr("ai-disclaimer"));

  html::Writer wf;
  ASSERT_TRUE(TankbuchFileModal(wf, German(), R"({"csv": "a;b", "skip_header": true, "tbmap": null})", "c1",
                                Rows(2, 0)));
  const std::string f = wf.Take();
  EXPECT_THAT(f, HasSubstr("CSV-Datei hierher ziehen oder auswählen"));
  EXPECT_THAT(f, HasSubstr("rows=\"6\">"));
  // Here the markup has no checked attribute, unlike the paste dialog; the header flag is given by
  // the signals passed in.
  EXPECT_THAT(f, HasSubstr("data-bind=\"skip_header\">"));
  EXPECT_THAT(f, HasSubstr("class=\"import-preview-section is-visible\""));
  EXPECT_THAT(f, HasSubstr(">2 Einträge importieren</button>"));
}

}  // namespace
}  // namespace kamvoral::tco::components
