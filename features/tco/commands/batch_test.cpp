// Reviewed invoice and booklet batches, and the vehicle's CSV export, through the router.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/commands/csv.h"
#include "features/tco/commands/export.h"
#include "features/tco/commands/testing.h"
#include "internal/base/log_capture.h"
#include "internal/base/strings.h"

namespace kamvoral::tco {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Do sends a request through the router, Rows gives a query's result as text with | between
// columns, and Published lists the events as type and vehicle.
class BatchCommandsTest : public testing::CommandFixture {};

// First the requests that must be refused whole, then one mixed batch from which only the usable
// invoices are stored.
TEST_F(BatchCommandsTest, InvoiceBatchSavesTheUsableOnes) {
  log::LogCapture logs;
  // The "added batch entries" line checked further down is written at Info level.
  log::SetLevel(log::Level::Info);
  EXPECT_EQ(Do("POST", "/api/cars/c1/entries/batch", R"({"invoices":[]})").body, "No invoices provided\n");
  // The only invoice is complete but not included, so the transaction ends without a saved row and
  // the reply comes from the "empty" error.
  EXPECT_EQ(Do("POST", "/api/cars/c1/entries/batch",
               R"({"invoices":[{"date":"2024-01-01","description":"a","art":"werkstatt","amount":-5,"km":1,"included":false}]})")
                .body,
            "No valid invoices to save\n");
  // km is decoded as a whole number, so 1234.5 spoils the body instead of being rounded.
  EXPECT_EQ(Do("POST", "/api/cars/c1/entries/batch",
               R"({"invoices":[{"date":"2024-01-01","description":"a","art":"werkstatt","km":1234.5,"included":true}]})")
                .body,
            "Invalid request body\n");
  EXPECT_EQ(Do("POST", "/api/cars/c1/entries/batch", "nope").body, "Invalid request body\n");
  // A hundred thousand open brackets would exhaust the stack of a parser that recurses without a
  // depth limit; the request has to end as an ordinary refusal.
  EXPECT_EQ(Do("POST", "/api/cars/c1/entries/batch", R"({"invoices":)" + std::string(100000, '[')).body,
            "Invalid request body\n");
  // The list is empty here as well, yet the reply is about access, which shows that the access
  // check runs first.
  EXPECT_EQ(Do("POST", "/api/cars/c1/entries/batch", R"({"invoices":[]})", "profile_id=bert").body, "Forbidden\n");
  EXPECT_EQ(Rows("select count(*) from entries"), "0");
  EXPECT_TRUE(Published().empty());

  // Invoices 0 and 4 are usable. Invoices 1, 2 and 3 fail on the kind, the date format and the
  // empty description, and invoice 5 is not included. The negative amount of the credit note is
  // valid and must keep its sign.
  const char* body = R"({"invoices":[
    {"date":"2024-01-01","description":"Gutschrift","art":"werkstatt","amount":-5,"km":1,"included":true,
     "positions":[{"description":"Öl","amount":80,"catalog_items":["cabin_filter","oil"],"reason":"wear"}]},
    {"date":"2024-01-02","description":"b","art":"repair","amount":10,"included":true},
    {"date":"02.01.2024","description":"c","art":"werkstatt","included":true},
    {"date":"2024-01-03","description":"","art":"werkstatt","included":true},
    {"date":"2024-01-04","description":"Pneus","art":"tires","amount":600,"included":true},
    {"date":"2024-01-05","description":"e","art":"werkstatt","included":false}],
    "batch_id":"","store_source":true} trailing text is not read)";
  // The words after the closing brace do not spoil the request, as decoding stops at the end of
  // the object.
  ASSERT_EQ(Do("POST", "/api/cars/c1/entries/batch", body, "profile_id=anna").status, 204);
  // The position names cabin_filter before oil, but the tags come out with oil first, and both
  // carry the position's reason. The second entry has no positions; its tag comes from the kind
  // "tires" alone.
  EXPECT_EQ(Rows("select description,amount,category,service_items_json from entries order by date"),
            "Gutschrift|-5.0|werkstatt|[{\"item\":\"oil\",\"reason\":\"wear\"},{\"item\":\"cabin_filter\",\"reason\":"
            "\"wear\"}]\nPneus|600.0|tires|[{\"item\":\"tires\"}]");
  EXPECT_EQ(Rows("select count(*) from entries where invoice_asset_key is not null"), "0");
  // The count is 3 and not 4, because the invoice that was not included is no warning. The numbers
  // are zero-based places in the request.
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"batch entries skipped\" carID=c1 count=3 first=\"invoice 1: invalid kind "
                                     "repair; invoice 2: invalid date 02.01.2024; invoice 3: missing required fields\""));
  EXPECT_EQ(logs.Count("skipped"), 1);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"added batch entries\" carID=c1 count=2"));
  EXPECT_THAT(Published(), ElementsAre("entries.imported c1"));
}

// Covers what is stored for each visit, and then how the visits fill the vehicle's service
// intervals.
TEST_F(BatchCommandsTest, BookletSeedsTheStarterSetWithLastDonePoints) {
  log::LogCapture logs;
  EXPECT_EQ(Do("POST", "/api/cars/c1/booklet", R"({"records":[]})").body, "No records provided\n");
  // A record without a date is passed over without a warning, which leaves nothing to save.
  EXPECT_EQ(Do("POST", "/api/cars/c1/booklet", R"({"records":[{"date":"","included":true}]})").body,
            "No valid records to save\n");
  // A mileage sent as text is refused while decoding, before included or the date is looked at.
  EXPECT_EQ(Do("POST", "/api/cars/c1/booklet", R"({"records":[{"date":"2024-01-01","performed_km":"1"}]})").body,
            "Invalid request body\n");
  // Record 0 is the latest visit, with an untidy item list and a next date that is no date. Record
  // 1 is older, record 2 has a date in the wrong format, and record 3 has no mileage.
  const char* body = R"({"records":[
    {"date":"2023-04-01","performed_km":90000,"scheduled_km":-5,"catalog_items":"OIL,  air_filter, foo,,BRAKE_FLUID, oil",
     "next_service_date":"bald","service_type":"Inspektion","vendor":"Garage","included":true},
    {"date":"2022-05-01","performed_km":80000,"next_service_km":95000,"next_service_date":"2023-05-01",
     "catalog_items":"oil","included":true},
    {"date":"01.05.2021","performed_km":70000,"catalog_items":"oil","included":true},
    {"date":"2021-01-01","performed_km":0,"catalog_items":"cabin_filter","included":true}],
    "batch_id":"B1","store_source":false})";
  ASSERT_EQ(Do("POST", "/api/cars/c1/booklet", body, "profile_id=anna").status, 204);
  // Ordered by date, so record 3 comes first. The scheduled -5, the mileage 0 and the next date
  // "bald" become NULL, while texts that were not sent are stored empty. The item list is lowered,
  // without foo and without the second oil.
  EXPECT_EQ(Rows("select date,performed_km,scheduled_km,next_service_km,next_service_date,catalog_items,source,"
                 "service_type,vendor,oil_spec from service_records order by date"),
            "2021-01-01|NULL|NULL|NULL|NULL|[\"cabin_filter\"]|booklet_ocr|||\n"
            "2022-05-01|80000|NULL|95000|2023-05-01|[\"oil\"]|booklet_ocr|||\n"
            "2023-04-01|90000|NULL|NULL|NULL|[\"oil\",\"air_filter\",\"brake_fluid\"]|booklet_ocr|Inspektion|Garage|");
  // Record 0 is stored all the same, so its lost next date has a line of its own and does not
  // count among the skipped records.
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"booklet records stored without their invalid next service date\" carID=c1 "
                                     "count=1 first=\"record 0: next service date bald\""));
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"booklet records skipped\" carID=c1 count=1 first=\"record 2: invalid date "
                                     "01.05.2021\""));
  // The vehicle had no intervals and gets the starter set of four. oil takes the 2023 visit over
  // the older one, cabin_filter stays open because its visit had no mileage, and air_filter has no
  // interval to update.
  EXPECT_EQ(Rows("select item,last_km,date(last_date) from service_intervals order by rowid"),
            "oil|90000|2023-04-01\nbrake_fluid|90000|2023-04-01\ncabin_filter|NULL|NULL\ntires|NULL|NULL");
  // The seeding runs before the handler's last step, so its event comes first.
  EXPECT_THAT(Published(), ElementsAre("interval.updated c1", "service_records.added c1"));

  // A known last-done value stays; no starter set for a vehicle that has intervals.
  ASSERT_EQ(Do("POST", "/api/cars/c1/booklet",
               R"({"records":[{"date":"2024-06-01","performed_km":99000,"catalog_items":"oil, tires","included":true}]})")
                .status,
            204);
  // oil keeps 90000 although the new visit is later, since its last date was already set. tires
  // was still open and takes the 99000 km.
  EXPECT_EQ(Rows("select item,last_km,last_date from service_intervals where item in ('oil','tires') order by rowid"),
            "oil|90000|2023-04-01\ntires|99000|2024-06-01");
  // Reading the events also clears them, so the next check sees only those of the request that
  // follows.
  Published();
  // Without performed_km the visit yields no last-done point, and the seeding returns before it
  // publishes anything.
  ASSERT_EQ(Do("POST", "/api/cars/c1/booklet", R"({"records":[{"date":"2024-07-01","catalog_items":"oil","included":true}]})")
                .status,
            204);
  EXPECT_THAT(Published(), ElementsAre("service_records.added c1"));
}

// A batch holds at most 1000 invoices or booklet records, an invoice at most 500 positions;
// more is refused before anything is stored, and the rows passed over are told in one line.
TEST_F(BatchCommandsTest, BatchOfAtMostAThousandRows) {
  // Builds a request body that repeats one row n times, with a comma before each row but the
  // first.
  const auto list = [](std::string_view key, size_t n, std::string_view row) {
    std::string b = "{\"" + std::string(key) + "\":[";
    for (size_t i = 0; i < n; i++) b += (i ? "," : "") + std::string(row);
    return b + "]}";
  };
  const std::string invoice = R"({"date":"2024-01-01","description":"a","art":"werkstatt","amount":5,"included":true})";
  const std::string record = R"({"date":"2024-01-01","catalog_items":"oil","included":true})";
  std::string positions = "[";
  // The limit is on the number of positions, so empty objects are enough: 501 is one more than an
  // invoice may have.
  for (int i = 0; i < 501; i++) positions += i ? ",{}" : "{}";
  positions += "]";
  // Each body goes just past one limit. In the third, a valid invoice stands before the oversized
  // one, so the reply must name invoice 2, counted from one.
  struct {
    std::string route, body, reply, table;
  } refused[] = {
      {"entries/batch", list("invoices", 1001, invoice), "Batch has more than 1000 invoices\n", "entries"},
      {"booklet", list("records", 1001, record), "Batch has more than 1000 records\n", "service_records"},
      {"entries/batch",
       "{\"invoices\":[" + invoice + R"(,{"date":"2024-01-01","description":"a","art":"werkstatt","positions":)" +
           positions + "}]}",
       "Invoice 2 has more than 500 positions\n", "entries"},
  };
  for (const auto& c : refused) {
    auto r = Do("POST", "/api/cars/c1/" + c.route, c.body);
    EXPECT_EQ(r.status, 400) << c.reply;
    EXPECT_EQ(r.body, c.reply);
    // The valid invoice ahead of the oversized one must not be stored either, as the limits are
    // checked before the transaction opens.
    EXPECT_EQ(Rows("select count(*) from " + c.table), "0") << c.reply;
  }
  EXPECT_TRUE(Published().empty());

  // Exactly 1000 rows still pass, because only a larger number is refused.
  ASSERT_EQ(Do("POST", "/api/cars/c1/entries/batch", list("invoices", 1000, invoice)).status, 204);
  ASSERT_EQ(Do("POST", "/api/cars/c1/booklet", list("records", 1000, record)).status, 204);
  EXPECT_EQ(Rows("select (select count(*) from entries) || ' ' || (select count(*) from service_records)"),
            "1000 1000");
  // The text ends in ",{}]". Erasing three characters from the fourth-last on removes one position
  // and leaves the closing bracket.
  positions.erase(positions.size() - 4, 3);  // 500 positions
  ASSERT_EQ(Do("POST", "/api/cars/c1/entries/batch",
               list("invoices", 1, R"({"date":"2024-01-02","description":"p","art":"werkstatt","included":true,)"
                                   R"("positions":)" + positions + "}"))
                .status,
            204);
  // Empty positions are not filtered out on the way to the column, so the whole 500 can be counted
  // there.
  EXPECT_EQ(Rows("select json_array_length(positions_json) from entries where description = 'p'"), "500");

  // 1000 rows passed over, for every reason there is: one line each for the invoices and the
  // records, with the count and the first five.
  Exec("CREATE TRIGGER boom BEFORE INSERT ON entries WHEN NEW.description = 'boom' "
       "BEGIN SELECT RAISE(ABORT, 'no boom'); END");
  std::string invoices = "{\"invoices\":[";
  // The four bad rows take turns, so each reason occurs 250 times and the first five rows show
  // every reason once and the first one again. The "boom" row passes the checks in the handler and
  // is stopped by the trigger at its insert.
  for (int i = 0; i < 1000; i++) {
    static const char* kBad[] = {
        R"({"date":"","description":"a","art":"werkstatt","included":true})",
        R"({"date":"2024-13-45","description":"a","art":"werkstatt","included":true})",
        R"({"date":"2024-01-01","description":"a","art":"nonsense","included":true})",
        R"({"date":"2024-01-01","description":"boom","art":"werkstatt","included":true})",
    };
    invoices += (i ? "," : "") + std::string(kBad[i % 4]);
  }
  invoices += "]}";
  // Far longer than a date, to show that a value from the request is clipped before it is logged.
  const std::string long_date(5000, '9');
  // The capture starts here, after the accepted batches, so the two counted lines belong to the
  // two requests below.
  log::LogCapture logs;
  EXPECT_EQ(Do("POST", "/api/cars/c1/entries/batch", invoices).body, "No valid invoices to save\n");
  // The next date is invalid too, but the record is already dropped for its date, so the next date
  // is not examined.
  EXPECT_EQ(Do("POST", "/api/cars/c1/booklet",
               list("records", 1000, R"({"date":")" + long_date + R"(","next_service_date":"x","included":true})"))
                .body,
            "No valid records to save\n");
  const std::string text = logs.Text();
  EXPECT_EQ(logs.Count("skipped"), 2) << text;
  EXPECT_THAT(text, HasSubstr("level=WARN msg=\"batch entries skipped\" carID=c1 count=1000 first=\"invoice 0: "
                              "missing required fields; invoice 1: invalid date 2024-13-45; invoice 2: invalid kind "
                              "nonsense; invoice 3: insert failed: "));
  // The closing quote straight after the fifth reason shows that no sixth was added, though the
  // count is 1000.
  EXPECT_THAT(text, HasSubstr("no boom; invoice 4: missing required fields\"\n"));
  // 80 of the 5000 digits remain, followed by an ellipsis.
  EXPECT_THAT(text, HasSubstr("level=WARN msg=\"booklet records skipped\" carID=c1 count=1000 first=\"record 0: invalid "
                              "date " + std::string(80, '9') + "…; record 1: "));
  // Bounds the whole log text: two requests with 2000 bad rows between them stay below 2000 bytes.
  EXPECT_LT(text.size(), 2000u);
}

// A comma, a quote, a leading space or a line break puts a cell in quotes, with inner quotes
// doubled, and an empty record is a bare newline. SafeText sets an apostrophe before =, -, @ and
// +. The -120.00 is written without SafeText and so remains a number.
TEST(CsvWriter, QuotesAndFormulaGuard) {
  csv::Writer w;
  w.Record({"a,\"b\"", " lead", "plain", "x\ny"});
  w.Record({});
  w.Record({csv::SafeText("=SUM(A1)"), csv::SafeText("-5"), csv::SafeText("@x"), csv::SafeText("+1"), "-120.00"});
  EXPECT_EQ(w.Str(), "\"a,\"\"b\"\"\",\" lead\",plain,\"x\ny\"\n\n'=SUM(A1),'-5,'@x,'+1,-120.00\n");
}

// Spaces become underscores, and characters that file systems or the header cannot take become
// dashes. CR and LF are among them, as a line break in the name would end the header early. A name
// beyond ASCII gets a second, percent-encoded form, where ä is the UTF-8 bytes C3 A4.
TEST(CsvContentDisposition, SafeFileNames) {
  EXPECT_EQ(csvContentDisposition("VW Golf (2019)", "2026-01-02"),
            "attachment; filename=VW_Golf_(2019)_journal_2026-01-02.csv");
  EXPECT_EQ(csvContentDisposition("a/b\\c:d*e?f\"g<h>i|j;k\r\n", "2026-01-02"),
            "attachment; filename=a-b-c-d-e-f-g-h-i-j-k--_journal_2026-01-02.csv");
  EXPECT_EQ(csvContentDisposition("Käfer", "2026-01-02"),
            "attachment; filename=Käfer_journal_2026-01-02.csv; filename*=UTF-8''K%C3%A4fer_journal_2026-01-02.csv");
}

class ExportTest : public testing::CommandFixture {};

// Checks the file line by line: the summary first, two blank lines, then the journal with its
// heading, column names and one line per entry.
TEST_F(ExportTest, SummaryThenJournal) {
  Exec("UPDATE cars SET name='VW Golf (2019)' WHERE id='c1'");
  Entry({.id = "e1", .car = "c1", .date = "2024-01-01", .category = "buy", .amount = 20000, .km = 10000});
  Entry({.id = "e2", .car = "c1", .date = "2024-03-01", .category = "werkstatt", .amount = -120, .km = 12000});
  Entry({.id = "e3", .car = "c1", .date = "2024-04-01", .category = "fuel", .amount = 80, .km = 12500});
  // The fixed created_at lets this entry's line be compared in full. The other two carry the time
  // of the run and are compared only up to the year's first digits.
  Exec("UPDATE entries SET description='a,\"b\"', created_at='2024-03-02 10:00:00' WHERE id='e2'");
  Exec("UPDATE entries SET description='=HYPERLINK(\"x\")' WHERE id='e3'");
  log::LogCapture logs;
  log::SetLevel(log::Level::Info);
  // bert may not save a batch for this vehicle, as the first test shows, but reading it is enough
  // for the export.
  auto r = Get("/api/cars/c1/export/csv", "profile_id=bert");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.Get("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_THAT(r.headers.Get("Content-Disposition"), StartsWith("attachment; filename=VW_Golf_(2019)_journal_"));
  // The file opens with the UTF-8 byte order mark, by which spreadsheets recognise the encoding.
  // The three bytes are cut off before the lines are split.
  ASSERT_THAT(r.body, StartsWith("\xEF\xBB\xBF"));
  EXPECT_EQ(r.body.find('\r'), std::string::npos);
  auto lines = str::Split(std::string_view(r.body).substr(3), '\n');
  ASSERT_GE(lines.size(), 31u);
  EXPECT_EQ(lines[0], "Kamvoral Export");
  EXPECT_EQ(lines[1], "Fahrzeug:,VW Golf (2019)");
  EXPECT_THAT(std::string(lines[2]), StartsWith("Export Datum:,20"));
  EXPECT_EQ(lines[5], "Kaufpreis,20000.00");
  EXPECT_EQ(lines[6], "Werkstatt Total,-120.00");
  EXPECT_EQ(lines[23], "");
  EXPECT_EQ(lines[24], "");
  EXPECT_EQ(lines[25], "=== JOURNAL EINTRÄGE ===");
  EXPECT_EQ(lines[26], "Datum,Beschreibung,Art,Betrag (CHF),km,Erstellt am");
  // The 34 characters reach from the date to the "20" that begins the creation time.
  EXPECT_EQ(lines[27].substr(0, 34), "2024-01-01,,Kauf,20000.00,10000,20");
  EXPECT_EQ(lines[28], "2024-03-01,\"a,\"\"b\"\"\",Werkstatt,-120.00,12000,2024-03-02 10:00:00");
  // The apostrophe stands inside the quotes: the formula guard is applied to the text first, and
  // the writer then quotes the result because of the quotes within it.
  EXPECT_THAT(std::string(lines[29]), StartsWith("2024-04-01,\"'=HYPERLINK(\"\"x\"\")\",Treibstoff,80.00,12500,"));
  EXPECT_EQ(lines[30], "");
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"car CSV exported\" carID=c1 filename=VW_Golf_(2019)_journal_"));

  // A vehicle the user has no access to and one that does not exist get the same reply, so the
  // reply does not reveal which vehicles exist.
  EXPECT_EQ(Get("/api/cars/c1/export/csv", "profile_id=nobody").body, "Not found\n");
  EXPECT_EQ(Get("/api/cars/missing/export/csv").body, "Not found\n");
}

// Spreadsheets skip a leading tab or carriage return and then run what follows as a formula, and
// a NUL byte cuts the text short for many readers: every start is neutralised, and no NUL is written.
TEST_F(ExportTest, FormulaGuardOnEveryStartAndNoNUL) {
  // cell is the expected text in the file, quotes included. The strings with a NUL need their
  // explicit length, as the literal would otherwise end there. In the sixth case the NUL must go
  // before the guard looks at the first character, or the = behind it would slip through.
  struct {
    std::string description;
    const char* cell;
  } cases[] = {
      {"\t=1+1", "'\t=1+1"},
      {"\r=1+1", "\"'\r=1+1\""},
      {"=1+1", "'=1+1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {std::string("a\0b", 3), "ab"},
      {std::string("\0=1+1", 5), "'=1+1"},
      {" =1+1", "\" =1+1\""},
      {"Service", "Service"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The id uses n before it is raised and the date uses it afterwards, so e0 falls on 2024-01-01
    // and case i on day i + 1.
    const std::string id = "e" + std::to_string(n);
    // One entry per day, so that the journal keeps the order of the table.
    Entry({.id = id, .car = "c1", .date = "2024-01-" + fmt::format("{:02}", ++n), .category = "werkstatt", .amount = 1});
    // The description is bound as a parameter, so quotes, control characters and NUL reach the row
    // as they are.
    Exec("UPDATE entries SET description = ? WHERE id = ?", {c.description, id});
  }
  // The vehicle's name stands in the summary and needs the same treatment: the leading tab gets an
  // apostrophe, and the NUL at the end disappears.
  Exec("UPDATE cars SET name = ? WHERE id = 'c1'", {std::string("\tGolf\0", 6)});
  auto r = Get("/api/cars/c1/export/csv");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body.find('\0'), std::string::npos);
  auto lines = str::Split(std::string_view(r.body).substr(3), '\n');
  EXPECT_EQ(lines[1], "Fahrzeug:,'\tGolf");
  ASSERT_GE(lines.size(), 27u + std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    const std::string want = fmt::format("2024-01-{:02},{},Werkstatt,1.00,", i + 1, cases[i].cell);
    EXPECT_THAT(std::string(lines[27 + i]), StartsWith(want)) << i;
  }
}

TEST_F(ExportTest, SoldVehicleHasTheSalePrice) {
  Entry({.id = "e1", .car = "c1", .date = "2024-01-01", .category = "buy", .amount = 20000, .km = 10000});
  Entry({.id = "e2", .car = "c1", .date = "2025-01-01", .category = "sell", .amount = 15000, .km = 30000});
  auto r = Get("/api/cars/c1/export/csv");
  ASSERT_EQ(r.status, 200);
  auto lines = str::Split(std::string_view(r.body).substr(3), '\n');
  EXPECT_EQ(lines[6], "Verkaufspreis,15000.00");
  EXPECT_EQ(lines[26], "=== JOURNAL EINTRÄGE ===");
}

}  // namespace
}  // namespace kamvoral::tco
