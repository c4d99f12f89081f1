// The journal import routes through the whole router: the rows an import stores with its one
// event, the refusals of both routes, a row failure that refuses the whole text, an insert
// failure that stores nothing, and the preview's choice between the sent mapping, the AI
// service and the header words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/commands/testing.h"
#include "features/tco/components/dialog.h"
#include "internal/base/log_capture.h"
#include "internal/settings/settings.h"
#include "tests/fakes/fake_ai.h"

namespace kamvoral::tco {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::importBody;
using ::testing::StartsWith;


// A header and six rows; record 4 (the third row) has no km.
constexpr std::string_view kSixRows =
    "Datum;Beschreibung;Typ;Betrag;km\n"
    "01.03.2024;Service;Service;100;1000\n"
    "02.03.2024;Reifen;Reifen;200;2000\n"
    "03.03.2024;Wäsche;Reinigung;30;\n"
    "04.03.2024;Vignette;Gebühr;40;4000\n"
    "05.03.2024;Parkhaus;Übrige;5;5000\n"
    "06.03.2024;Umbau;Umbau;600;6000";

constexpr std::string_view kNoDescription = "Datum,Text,Kategorie,Betrag CHF,km-Stand\n2024-03-01,Öl,Service,100,1000";

// The vehicle c1 with its editor anna, its viewer bert and nobody without a role.
class JournalImport : public testing::CommandFixture {
 protected:
  // The vehicle's journal as "date|description|category|amount|km|id length|has created_at".
  std::string Journal() {
    return Rows("SELECT date, description, category, amount, km, length(id), created_at != '' FROM entries "
                "WHERE car_id = 'c1' ORDER BY date");
  }
  testing::Reply Preview(std::string body, std::string cookies = "") {
    return PostStream("/api/cars/c1/entries/preview", std::move(body), std::move(cookies));
  }
  testing::Reply Import(std::string body, std::string cookies = "") {
    return Do("POST", "/api/cars/c1/entries/import", std::move(body), std::move(cookies));
  }
  void UseKey() { ASSERT_TRUE(settings::New(Handle(), "default").Set("ocr_api_key", "test-key")); }
};

TEST_F(JournalImport, StoresTheRowsWithOneEvent) {
  log::LogCapture logs(log::Level::Info);
  auto r = Import(R"({"csv_data":"Datum;Beschreibung;Typ;Betrag;km\n01.03.2024;Service;Service;CHF 1'234.50;123.456","skip_header":true})");
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(Journal(), "2024-03-01|Service|werkstatt|1234.5|123456|26|1");
  EXPECT_EQ(Published(), std::vector<std::string>{"entries.imported c1"});
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"imported entries\" carID=c1 count=1"));
}

TEST_F(JournalImport, OneBadRowRefusesTheWholeText) {
  log::LogCapture logs;
  auto r = Import(importBody(kSixRows));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Validation errors: [Zeile 4: km fehlt]\n");
  EXPECT_EQ(Journal(), "");
  EXPECT_THAT(logs.Text(), HasSubstr("level=WARN msg=\"import validation errors\" carID=c1 "
                                     "errors=\"[Zeile 4: km fehlt]\""));

  auto p = Preview(importBody(kSixRows));
  EXPECT_THAT(p.body, HasSubstr("<strong>5</strong> von <strong>6</strong> Zeilen erkannt"));
  EXPECT_THAT(p.body, HasSubstr("<li>Zeile 4: km fehlt</li>"));
  EXPECT_THAT(p.body, HasSubstr(">5 Einträge importieren</button>"));
  EXPECT_EQ(logs.Count("import validation errors"), 1u) << "the preview logs no refusal";
}

TEST_F(JournalImport, Refusals) {
  struct {
    std::string body;
    const char* cookie;
    int status;
    const char* reply;
  } cases[] = {
      {importBody("Datum;Beschreibung;Betrag;km"), "", 400, "CSV must have at least 2 row(s)\n"},
      {importBody(""), "", 400, "No CSV data provided\n"},
      {importBody("a\"b"), "", 400, "Failed to parse CSV: parse CSV: "},
      {"{nope", "", 400, "Invalid request body\n"},
      {R"({"csv_data":"a","mapping":{"date_col":"0"}})", "", 400, "Invalid request body\n"},
      {importBody("Datum\nkein"), "profile_id=bert", 403, "Forbidden\n"},
      {importBody("Datum\nkein"), "profile_id=nobody", 404, "Not found\n"},
  };
  for (const auto& c : cases) {
    for (bool preview : {false, true}) {
      auto r = preview ? Preview(c.body, c.cookie) : Import(c.body, c.cookie);
      EXPECT_EQ(r.status, c.status) << preview << " " << c.body << " " << c.cookie;
      EXPECT_THAT(r.body, StartsWith(c.reply)) << preview << " " << c.body;
    }
  }
  // With the header box unticked the header line alone is one data row: an error of row 1.
  auto p = Preview(importBody("Datum;Beschreibung;Betrag;km", false));
  EXPECT_THAT(p.body, HasSubstr("<li>Zeile 1: ungültiges Datum &#39;Datum&#39;</li>"));
  EXPECT_EQ(Import(importBody("Datum;Beschreibung;Betrag;km", false)).status, 400);
  EXPECT_EQ(Journal(), "") << "no refusal stores anything";
  EXPECT_EQ(Preview(importBody(kNoDescription), "profile_id=anna").status, 200) << "an editor may import";
}

// A refusal quotes the first 80 bytes of a bad cell, however long it is, and still names every
// failing row.
TEST_F(JournalImport, RefusalsQuoteAPrefixOfEachBadCell) {
  const std::string cell(10'000'000, 'a'), quoted = std::string(80, 'a') + "…";
  auto r = Import(importBody(cell, false));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "Validation errors: [Zeile 1: ungültiges Datum '" + quoted + "']\n");
  auto p = Preview(importBody(cell, false));
  EXPECT_EQ(p.status, 200);
  EXPECT_THAT(p.body, HasSubstr("<li>Zeile 1: ungültiges Datum &#39;" + quoted + "&#39;</li>"));
  EXPECT_LT(p.body.size(), 20'000u);

  std::string rows;
  for (int i = 0; i < 10'000; i++) rows += std::string(1000, 'x') + ";Service;100;1000\n";
  r = Import(importBody(rows, false));
  EXPECT_EQ(r.status, 400);
  const std::string line = "ungültiges Datum '" + std::string(80, 'x') + "…'";
  EXPECT_THAT(r.body, StartsWith("Validation errors: [Zeile 1: " + line + " Zeile 2: " + line + " "));
  EXPECT_THAT(r.body, HasSubstr(" Zeile 10000: " + line + "]\n"));
  EXPECT_LT(r.body.size(), 10'000u * (line.size() + 20));
  EXPECT_EQ(Journal(), "");
}

// A table holds 10000 rows below its header: both routes take them and refuse one more, in
// words that the dialog shows in the page's language.
TEST_F(JournalImport, TableOfAtMostTenThousandRows) {
  const auto table = [](size_t rows) {
    std::string t = "Datum;Beschreibung;Typ;Betrag;km\n";
    for (size_t i = 0; i < rows; i++) t += "01.03.2024;Service;Service;100;1000\n";
    return t;
  };
  const std::string taken = importBody(table(10'000)), refused = importBody(table(10'001));
  auto p = Preview(taken);
  ASSERT_EQ(p.status, 200);
  EXPECT_THAT(p.body, HasSubstr("<strong>10000</strong> von <strong>10000</strong> Zeilen erkannt"));
  for (bool preview : {true, false}) {
    auto r = preview ? Preview(refused) : Import(refused);
    EXPECT_EQ(r.status, 400) << preview;
    EXPECT_EQ(r.body, "Table has more than 10000 rows\n") << preview;
    EXPECT_EQ(components::RefusalMessageID(r.status, r.body), "common.refusal.too_many_rows");
  }
  EXPECT_EQ(Rows("SELECT count(*) FROM entries"), "0");
  ASSERT_EQ(Import(taken).status, 204);
  EXPECT_EQ(Rows("SELECT count(*) FROM entries"), "10000");
}

TEST_F(JournalImport, SentMappingIsUsedAsGiven) {
  // Keys the mapping lacks are column 0: all four other fields read the date cell.
  auto r = Import(importBody("2024-03-01,x", false, R"({"date_col":0})"));
  EXPECT_EQ(r.status, 400);
  EXPECT_THAT(r.body, HasSubstr("[Zeile 1: unbekannter Typ '2024-03-01']"));
  // A sent mapping wins over the header words.
  const std::string csv = "Betrag;Datum;Text;km\n12,5;2024-03-01;Öl;1'000";
  auto wrong = Import(importBody(csv, true, R"({"date_col":0,"description_col":2,"type_col":-1,"amount_col":1,"km_col":3})"));
  EXPECT_EQ(wrong.status, 400);
  EXPECT_THAT(wrong.body, HasSubstr("Zeile 2: ungültiges Datum '12,5'"));
  // Without one a headed text is read by its header words.
  EXPECT_EQ(Import(importBody("Datum;Beschreibung;Betrag;km\n2024-03-01;Öl;12,5;1'000")).status, 204);
  EXPECT_EQ(Journal(), "2024-03-01|Öl|other|12.5|1000|26|1");
}

TEST_F(JournalImport, InsertFailureStoresNothing) {
  Exec("CREATE TRIGGER boom BEFORE INSERT ON entries WHEN NEW.description = 'drei' "
       "BEGIN SELECT RAISE(ABORT, 'no third row'); END");
  log::LogCapture logs;
  // A header and a blank record come before the rows; the third valid row is still row 3.
  auto r = Import(importBody("Datum;Beschreibung;Betrag;km\n;;;\n2024-03-01;eins;1;1\n2024-03-02;zwei;2;2\n"
                       "2024-03-03;drei;3;3\n2024-03-04;vier;4;4"));
  EXPECT_EQ(r.status, 500);
  EXPECT_THAT(r.body, StartsWith("Failed to insert entry at row 3: "));
  EXPECT_THAT(r.body, HasSubstr("no third row"));
  EXPECT_EQ(Journal(), "") << "the rows before it were rolled back";
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"failed to insert entry\""));
  EXPECT_THAT(logs.Text(), HasSubstr("rowIndex=2"));
  EXPECT_THAT(logs.Text(), HasSubstr("description\\\":\\\"drei\\\""));
}

TEST_F(JournalImport, PreviewWithoutKeyByHeaderWords) {
  auto p = Preview(importBody(kNoDescription));
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_THAT(p.body, Not(HasSubstr("data: selector")));
  EXPECT_THAT(p.body, HasSubstr("data: elements <div id=\"import-preview\" class=\"import-preview-section is-visible\""));
  EXPECT_THAT(p.body, HasSubstr("{&#34;mapping&#34;: {&#34;date_col&#34;:0,&#34;description_col&#34;:-1,"
                                "&#34;type_col&#34;:-1,&#34;amount_col&#34;:3,&#34;km_col&#34;:4}}"));
  EXPECT_THAT(p.body, HasSubstr("<li>Zeile 2: Beschreibung fehlt</li>"));
  EXPECT_THAT(p.body, HasSubstr("<strong>0</strong> von <strong>1</strong> Zeilen erkannt"));
  EXPECT_THAT(p.body, HasSubstr("· 1 Fehler"));
  EXPECT_THAT(p.body, Not(HasSubstr("import-execute")));
  EXPECT_THAT(p.body, HasSubstr("<td class=\"mapping-highlight\">2024-03-01</td><td>Öl</td>"));
}

class JournalImportAI : public JournalImport {
 protected:
  fakes::FakeAI ai_;
  std::unique_ptr<fakes::FakeAI::EnvOverride> env_ = ai_.UseAsAIService();
};

TEST_F(JournalImportAI, AnswerTakenOnlyWhenSure) {
  UseKey();
  ai_.Script("/v1/chat/completions",
             {fakes::Reply::Content(R"({"date_col":0,"amount_col":2,"confidence":0.49})"),
              fakes::Reply::Content(R"({"date_col":0,"description_col":1,"type_col":2,"amount_col":3,"km_col":4,)"
                                    R"("confidence":0.9})")});
  const std::string header_words = "{&#34;date_col&#34;:0,&#34;description_col&#34;:-1,&#34;type_col&#34;:-1,"
                                   "&#34;amount_col&#34;:3,&#34;km_col&#34;:4}";
  EXPECT_THAT(Preview(importBody(kNoDescription)).body, HasSubstr(header_words)) << "0.49 is not sure enough";
  auto sure = Preview(importBody(kNoDescription));
  EXPECT_THAT(sure.body, HasSubstr("&#34;description_col&#34;:1,&#34;type_col&#34;:2,"));
  EXPECT_THAT(sure.body, HasSubstr("<strong>1</strong> von <strong>1</strong> Zeilen erkannt"));
  EXPECT_EQ(ai_.RequestCount(), 2u);

  // A sent mapping is kept as it is, even one without a date column, and asks nobody.
  auto kept = Preview(importBody(kNoDescription, true, R"({"date_col":-1,"description_col":1,"type_col":-1,)"
                                                   R"("amount_col":3,"km_col":4})"));
  EXPECT_THAT(kept.body, HasSubstr("{&#34;mapping&#34;: {&#34;date_col&#34;:-1,&#34;description_col&#34;:1,"));
  EXPECT_THAT(kept.body, HasSubstr("<li>Zeile 2: Datum fehlt</li>"));
  EXPECT_EQ(Import(importBody(kNoDescription)).status, 400) << "the import asks nobody either";
  EXPECT_EQ(ai_.RequestCount(), 2u);

  Setting("default", "ai_tankbuch", "false");
  EXPECT_THAT(Preview(importBody(kNoDescription)).body, HasSubstr(header_words));
  EXPECT_EQ(ai_.RequestCount(), 2u) << "switched off, no AI request at all";
}

}  // namespace
}  // namespace kamvoral::tco
