/*
 * Checks the journal import from headings to error lines, mostly with tables of input and expected
 * result. The column tests cover both ways of finding a mapping. The row tests fix the German
 * messages word for word, and the last test checks how records are counted when some are blank or
 * faulty.
 */
#include "features/tco/import/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::tco::import {
namespace {

TEST(AutoDetectColumns, HeaderWordsClaimFieldsFirstCellFirst) {
  // The second case shows headings without a known word staying at -1, and the fourth shows that
  // case and outer spaces do not matter.
  const std::pair<std::vector<std::string>, ColumnMapping> cases[] = {
      {{"Datum", "Beschreibung", "Typ", "Betrag", "km"}, {0, 1, 2, 3, 4}},
      {{"Datum", "Text", "Kategorie", "Betrag CHF", "km-Stand"}, {0, -1, -1, 3, 4}},
      {{"Startdatum", "Preis", "Datum"}, {0, -1, 0, 1, -1}},  // "art" in Startdatum claims the type too
      {{" DATE ", "Description", "Amount", "Mileage"}, {0, 1, -1, 2, 3}},
      {{}, {-1, -1, -1, -1, -1}},
  };
  for (const auto& [header, want] : cases) {
    EXPECT_EQ(AutoDetectColumns(header), want) << ::testing::PrintToString(header);
  }
}

// Runs through the widths on both sides of each branch; from 3 cells down, amount and km share a
// column.
TEST(PositionalMapping, FieldsBeyondTheLastColumnFallOnIt) {
  const std::pair<int, ColumnMapping> cases[] = {
      {6, {0, 1, 2, 3, 4}}, {5, {0, 1, 2, 3, 4}}, {4, {0, 1, -1, 2, 3}},
      {3, {0, 1, -1, 2, 2}}, {2, {0, 1, -1, 1, 1}}, {1, {0, 0, -1, 0, 0}},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(positionalMapping(n), want) << n;
}

TEST(MapRow, TheFirstFailingCheckNamesTheRecord) {
  const ColumnMapping m{0, 1, 2, 3, 4};
  // The first four cases leave later fields empty or bad as well, so they also pin the order in
  // which the fields are checked. The remaining cases fill every required field and break a single
  // value.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"", "x", "", "1", "2"}, "Datum fehlt"},
      {{"2024-01-01", " ", "", "", ""}, "Beschreibung fehlt"},
      {{"2024-01-01", "x", "", "", ""}, "Betrag fehlt"},
      {{"2024-01-01", "x", "", "1"}, "km fehlt"},  // short record
      {{"13/04/2024", "x", "Tanken", "1", "2"}, "ungültiges Datum '13/04/2024'"},
      {{"2024-01-01", "x", "fuel", "1", "2"}, "unbekannter Typ 'fuel'"},
      {{"2024-01-01", "x", " Tanken ", "1", "2"}, "unbekannter Typ 'Tanken'"},
      {{"2024-01-01", "x", "", "1,234,567", "2"}, "ungültiger Betrag '1,234,567'"},
      {{"2024-01-01", "x", "", "12", "12'345 km"}, "ungültige km '12'345 km'"},
      // A long cell is quoted as far as it helps to recognise it.
      {{std::string(10'000'000, 'a'), "x", "", "1", "2"}, "ungültiges Datum '" + std::string(80, 'a') + "…'"},
      {{"2024-01-01", "x", "Ölwechsel " + std::string(100, 'x'), "1", "2"},
       "unbekannter Typ 'Ölwechsel " + std::string(69, 'x') + "…'"},
      {{"2024-01-01", "x", "", std::string(81, 'x'), "2"}, "ungültiger Betrag '" + std::string(80, 'x') + "…'"},
      {{"2024-01-01", "x", "", "12", std::string(200, 'k')}, "ungültige km '" + std::string(80, 'k') + "…'"},
  };
  // The expected text is printed when a record passes by mistake, and the ASSERT keeps error()
  // from being read on a success.
  for (const auto& [cells, want] : cases) {
    auto got = mapRow(cells, m);
    ASSERT_FALSE(got) << want;
    EXPECT_EQ(got.error().message, want);
  }
  // One record with the harmless variations together: outer spaces, a date read month first, an
  // empty type, a currency with an apostrophe as thousands mark, and a point that groups thousands
  // in the km, so "123.456" is 123456.
  auto ok = mapRow({" 03/04/2024 ", "  Service bei Garage ", "", "CHF 1'234.50", "123.456"}, m);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->Date, "2024-03-04");
  EXPECT_EQ(ok->Description, "Service bei Garage");
  EXPECT_EQ(ok->Type, "other");
  EXPECT_EQ(ok->Amount, 1234.5);
  EXPECT_EQ(ok->Km, 123456);
  // A column beyond the record reads as empty.
  EXPECT_EQ(mapRow({"2024-01-01", "x"}, ColumnMapping{0, 1, -1, 7, 1}).error().message, "Betrag fehlt");
}

TEST(MapAndValidate, NumbersErrorsByTheirPlaceAmongAllRecords) {
  // The blank record stands before a faulty one on purpose: if blanks were not counted, the error
  // in record 7 would be reported as "Zeile 6".
  const Records records = {
      {"Datum", "Beschreibung", "Betrag", "km"},  // record 1
      {"2024-01-05", "Service", "450", "10000"},
      {"2024-02-05", "Reifen", "800", "11000"},
      {"2024-03-05", "Parken", "5", ""},  // record 4
      {"2024-04-05", "Wäsche", "20", "12000"},
      {"  ", "", " "},  // blank: neither row nor error
      {"2024-05-05", "MFK", "80", "oops"},  // record 7 keeps its own number
      {"2024-06-05", "Vignette", "40", "13000"},
  };
  const auto m = AutoDetectColumns(records[0]);
  auto got = MapAndValidate(records, m, true);
  // Records 2, 3, 5 and 8 pass; the header and the blank are skipped, and 4 and 7 fail.
  EXPECT_EQ(got.Rows.size(), 4u);
  EXPECT_EQ(got.Errors, (std::vector<std::string>{"Zeile 4: km fehlt", "Zeile 7: ungültige km 'oops'"}));
  // Index 2 is record 5, since the failed record 4 leaves no gap among the rows.
  EXPECT_EQ(got.Rows[2].Description, "Wäsche");

  // A header and six rows, the fourth without km: five rows and the one error.
  Records six(records.begin(), records.begin() + 5);
  // The copy holds the header and the first four entries, so these two bring it to six entries, of
  // which only "Parken" fails.
  six.push_back({"2024-07-05", "Öl", "90", "14000"});
  six.push_back({"2024-08-05", "Bremse", "300", "15000"});
  auto five = MapAndValidate(six, m, true);
  EXPECT_EQ(five.Rows.size(), 5u);
  EXPECT_EQ(five.Errors, std::vector<std::string>{"Zeile 4: km fehlt"});

  // Without the header flag the header itself is validated as record 1.
  auto no_header = MapAndValidate(records, m, false);
  // Guards the index below, which would be undefined on an empty list. The header's cells are all
  // filled, so it passes the checks for missing fields and fails on its date.
  ASSERT_FALSE(no_header.Errors.empty());
  EXPECT_EQ(no_header.Errors[0], "Zeile 1: ungültiges Datum 'Datum'");
}

}  // namespace
}  // namespace kamvoral::tco::import
