// The journal import dialog and preview as the server renders them: the limits of the row table
// and the message list, the column selects with their marks, the mapping signal, the cut of long
// sample cells, the AI notice, and the actions with their payloads and escaped vehicle ids.
#include "features/tco/components/journal_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/components/testing.h"

namespace kamvoral::tco::components {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Count;

http::Context German(bool ai_on = false, bool key = false) { return testing::WithAI(ai_on, key); }

ImportPreviewData Rows(int valid, int errors) {
  ImportPreviewData d;
  d.CarID = "c1";
  for (int i = 0; i < valid; i++) d.Rows.push_back({"2024-03-01", "Service", "werkstatt", -1234.5, 123456});
  for (int i = 0; i < errors; i++) d.Errors.push_back("Zeile " + std::to_string(i + 2) + ": km fehlt");
  d.ValidRows = valid;
  d.ErrorCount = errors;
  d.TotalRows = valid + errors;
  d.Mapping = import::positionalMapping(5);
  return d;
}

std::string Preview(const ImportPreviewData& d) {
  html::Writer w;
  EXPECT_TRUE(ImportPreview(w, German(), d));
  return w.Take();
}

std::string Modal(std::string_view car_id, const http::Context& ctx = German()) {
  html::Writer w;
  EXPECT_TRUE(ImportModal(w, ctx, car_id));
  return w.Take();
}

TEST(ImportPreview, RowTableAndErrorListLimits) {
  const std::string twelve = Preview(Rows(12, 0));
  EXPECT_EQ(Count(twelve, "<tr><td>2024-03-01</td>"), 10u);
  EXPECT_THAT(twelve, HasSubstr("<tr><td>2024-03-01</td><td>Service</td><td>Werkstatt</td>"
                                "<td class=\"align-right\">-1234.50</td><td class=\"align-right\">123456</td></tr>"));
  EXPECT_THAT(twelve, HasSubstr("<tr class=\"preview-more-rows\"><td colspan=\"5\">... und 2 weitere Zeilen</td></tr>"));
  EXPECT_THAT(twelve, HasSubstr("<strong>12</strong> von <strong>12</strong> Zeilen erkannt"));
  EXPECT_THAT(twelve, Not(HasSubstr("error-count")));
  EXPECT_THAT(twelve, Not(HasSubstr("import-errors")));
  EXPECT_THAT(twelve, HasSubstr(">12 Einträge importieren</button>"));

  const std::string seven = Preview(Rows(1, 7));
  EXPECT_EQ(Count(seven, "<li>Zeile "), 5u);
  EXPECT_THAT(seven, HasSubstr("<li class=\"more-errors\">... und 2 weitere Fehler</li>"));
  EXPECT_THAT(seven, HasSubstr("<span class=\"error-count\">· 7 Fehler</span>"));
  EXPECT_THAT(seven, HasSubstr("<div id=\"import-errors\" class=\"import-errors is-visible\"><strong>Fehler:</strong>"));

  const std::string none = Preview(Rows(0, 2));
  EXPECT_THAT(none, Not(HasSubstr("import-preview-table")));
  EXPECT_THAT(none, HasSubstr("import-errors is-visible"));
  EXPECT_THAT(none, Not(HasSubstr("import-execute")));
  EXPECT_THAT(none, HasSubstr(">Abbrechen</button>"));
}

TEST(ImportPreview, MappingSelectsAndSignal) {
  ImportPreviewData d = Rows(1, 0);
  d.Mapping = import::positionalMapping(3);  // amount and km both on column 2
  d.SampleRows = {{"2024-03-01", "Öl", "100"}};
  d.NumCols = 4;
  const std::string html = Preview(d);
  EXPECT_THAT(html, HasSubstr("data-signals=\"{&#34;mapping&#34;: {&#34;date_col&#34;:0,&#34;description_col&#34;:1,"
                              "&#34;type_col&#34;:-1,&#34;amount_col&#34;:2,&#34;km_col&#34;:2}}\""));
  EXPECT_EQ(Count(html, "<select class=\"mapping-select\""), 4u);
  EXPECT_THAT(html, HasSubstr("data-col=\"2\""));
  EXPECT_THAT(html, HasSubstr("<option value=\"amount_col\" selected>Betrag</option>"
                              "<option value=\"km_col\" selected>km</option>"));
  EXPECT_EQ(Count(html, "<option value=\"-1\" selected>(ignorieren)</option>"), 1u) << "only column 3 is free";
  EXPECT_THAT(html, HasSubstr("<td class=\"mapping-highlight\">100</td><td></td></tr>")) << "short row, free column";
  EXPECT_THAT(html, HasSubstr("Neu analysieren"));
  EXPECT_THAT(html, HasSubstr("Object.assign({}, $mapping)"));

  d.SampleRows.clear();
  EXPECT_THAT(Preview(d), Not(HasSubstr("Spaltenzuordnung"))) << "no sample rows, no selects";
}

TEST(ImportPreview, Truncate) {
  const std::string forty(40, 'x');
  const std::string umlauts = "Ölwechsel " + std::string(15, 'a') + "äöü";  // 32 bytes, ä on bytes 27 and 28
  struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"kurz", "kurz"},
      {std::string(30, 'y'), std::string(30, 'y')},
      {forty, std::string(27, 'x') + "..."},
      {umlauts, "Ölwechsel " + std::string(15, 'a') + "..."},
      {std::string(20, 'a') + "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", std::string(20, 'a') + "\xE2\x82\xAC\xE2\x82\xAC..."},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate(c.in, 30), c.want) << c.in;
}

TEST(ImportModal, StructureSignalsAndActions) {
  const std::string html = Modal("c'1/x");
  EXPECT_THAT(html, HasSubstr("<dialog id=\"import-modal\" class=\"form-modal form-modal--wide\""));
  EXPECT_THAT(html, HasSubstr("data-signals=\"{&#34;csv&#34;: &#34;&#34;, &#34;skip_header&#34;: true, "
                              "&#34;mapping&#34;: null}\""));
  EXPECT_THAT(html, HasSubstr("<textarea id=\"import-data\" class=\"form-input import-textarea\" rows=\"8\" "
                              "data-bind=\"csv\""));
  EXPECT_THAT(html, HasSubstr("id=\"skip-header\" data-bind=\"skip_header\" checked"));
  // Before the first preview the block hides its section and buttons, not its error line.
  EXPECT_THAT(html, HasSubstr("<div id=\"import-preview\"><div class=\"import-preview-section\">"));
  EXPECT_THAT(html, HasSubstr("</button></div></div><p class=\"form-error\""));
  EXPECT_THAT(html, HasSubstr("<span id=\"import-count\">0</span> Einträge importieren</button>"));
  // The vehicle id is percent-encoded inside the JS string, then attribute-escaped.
  // The command's keys are signals of their own, and only they (with the tab) are sent.
  EXPECT_THAT(html, HasSubstr("$csv_data = $csv.trim(); @post(&#39;/api/cars/c%271%2Fx/entries/preview&#39;, "
                              "{filterSignals: {include: /^(tabId|csv_data|skip_header)$/}})"));
  EXPECT_THAT(html, HasSubstr("$csv_data = $csv.trim(); @post(&#39;/api/cars/c%271%2Fx/entries/import&#39;, "
                              "{filterSignals: {include: /^(tabId|csv_data|skip_header|mapping)(\\.|$)/}})"));
  EXPECT_THAT(html, HasSubstr("<script>document.getElementById('import-modal').showModal();</script></dialog>"));
}

TEST(ImportModal, ImportClosesOnlyOnSuccess) {
  // Both import buttons are dialog saves: the frame closes on a 2xx answer and shows a refusal
  // in the error line; the action itself never closes the dialog.
  for (const std::string& html : {Modal("c1"), Preview(Rows(2, 0))}) {
    EXPECT_THAT(html, HasSubstr("id=\"import-execute\" class=\"btn btn--primary\" data-dialog-save"));
    EXPECT_THAT(html, HasSubstr("<p class=\"form-error\" role=\"alert\" data-refused=\""));
    EXPECT_THAT(html, Not(HasSubstr("$mapping}}); el.closest")));
  }
}

TEST(ImportModal, AINoticeOnlyWithKey) {
  EXPECT_THAT(Modal("c1", German(true, true)), HasSubstr("Spaltenerkennung"));
  EXPECT_THAT(Modal("c1", German(true, false)), Not(HasSubstr("Spaltenerkennung")));
  EXPECT_THAT(Modal("c1", German(false, true)), Not(HasSubstr("Spaltenerkennung")));
}

}  // namespace
}  // namespace kamvoral::tco::components
