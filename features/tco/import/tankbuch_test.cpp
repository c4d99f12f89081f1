/*
 * Checks how a fuel log becomes fill-ups: header words give a column mapping, the mapping is
 * tidied, and each data row ends as a validated record or a German message. The tests call the
 * functions directly on small tables, so no file or AI answer is involved. The mapping tests cover
 * the heuristic, the price and total swap and the unit clean-up; the last test feeds hand-built
 * mappings to the row reader. That test changes one mapping step by step, so its later blocks
 * depend on the assignments before them.
 */
#include "features/tco/import/tankbuch.h"

#include <gtest/gtest.h>

namespace kamvoral::tco::import {
namespace {

// Expected column positions in the order ExpectCols compares them, with -1 for a field that the
// header doesn't offer.
struct Cols {
  std::int64_t date, odo, qty, price, amount, desc, dist;
};

// Compares field by field instead of with operator==, so a failure names the wrong column; what
// prints the header that caused it.
void ExpectCols(const TankbuchColumnMapping& m, const Cols& c, const std::string& what) {
  EXPECT_EQ(m.DateCol, c.date) << what;
  EXPECT_EQ(m.OdometerCol, c.odo) << what;
  EXPECT_EQ(m.QuantityCol, c.qty) << what;
  EXPECT_EQ(m.PricePerUnitCol, c.price) << what;
  EXPECT_EQ(m.AmountCol, c.amount) << what;
  EXPECT_EQ(m.DescriptionCol, c.desc) << what;
  EXPECT_EQ(m.DistanceCol, c.dist) << what;
}

TEST(TankbuchHeuristic, SevenOrderedRulesOnTheHeader) {
  struct Case {
    std::vector<std::string> header;
    Cols want;
    std::string unit;
  };
  // The order of the rules shows where a cell fits two of them: "Preis pro Liter" goes to the
  // price although it contains Liter, and "km seit letzter Tankung" goes to the distance, not the
  // odometer. In the last case kWh appears only in the price header, which leaves the unit at "L".
  const Case cases[] = {
      {{"Datum", "Kilometerstand", "Liter", "Preis/l", "Betrag", "Tankstelle"}, {0, 1, 2, 3, 4, 5, -1}, "L"},
      {{"Datum", "km", "kWh", "Preis/kWh", "Kosten"}, {0, 1, 2, 3, 4, -1, -1}, "kWh"},
      {{"Datum", "km seit letzter Tankung", "Menge"}, {0, -1, 2, -1, -1, -1, 1}, "L"},
      {{"Datum", "Preis pro Liter", "Liter"}, {0, -1, 2, 1, -1, -1, -1}, "L"},
      {{"Datum", "Menge", "Preis"}, {0, -1, 1, -1, -1, -1, -1}, "L"},  // a bare Preis stays unassigned
      {{"Datum", "Kaufdatum", "L", "Total"}, {0, -1, 2, -1, 3, -1, -1}, "L"},  // a second date cell is ignored
      {{"Date", "Odometer", "Quantity", "Price/kWh", "Amount", "Note"}, {0, 1, 2, 3, 4, 5, -1}, "L"},
  };
  for (const auto& c : cases) {
    const std::string what = ::testing::PrintToString(c.header);
    const TankbuchColumnMapping m = autoDetectTankbuchHeuristic({c.header, {"2024-01-01"}});
    ExpectCols(m, c.want, what);
    EXPECT_EQ(m.Unit, c.unit) << what;
    EXPECT_EQ(m.Category, c.unit == "kWh" ? "electricity" : "fuel") << what;
    EXPECT_TRUE(m.HasHeader);
    EXPECT_EQ(m.Confidence, 0.5);
  }
}

TEST(DemoteAmountIfUnitPrice, APriceTakenForTheTotalBecomesTheUnitPrice) {
  const std::vector<std::string> header = {"Datum", "Liter", "Preis", "Preis/l", "Total"};
  // Starts from Unassigned() because a default mapping holds 0 everywhere, which would point the
  // unset fields at the first column.
  auto with = [](std::int64_t qty, std::int64_t price, std::int64_t amount) {
    TankbuchColumnMapping m = TankbuchColumnMapping::Unassigned();
    m.QuantityCol = qty;
    m.PricePerUnitCol = price;
    m.AmountCol = amount;
    return m;
  };
  struct Case {
    TankbuchColumnMapping in;
    std::int64_t price, amount;
  };
  // The columns refer to the header above: 1 is Liter, 2 is Preis, 3 is Preis/l and 4 is Total.
  // Column 9 lies past the five cells and must be left as it is without being looked up.
  const Case cases[] = {
      {with(1, -1, 2), 2, -1},   // bare Preis as amount: now the unit price
      {with(1, 3, 2), 3, -1},    // a unit price already set stays
      {with(1, -1, 4), -1, 4},   // Total is a real total
      {with(-1, -1, 2), -1, 2},  // no quantity: nothing to derive from
      {with(1, -1, 9), -1, 9},   // beyond the header
  };
  for (const auto& c : cases) {
    TankbuchColumnMapping m = c.in;
    demoteAmountIfUnitPrice(m, header);
    EXPECT_EQ(m.PricePerUnitCol, c.price);
    EXPECT_EQ(m.AmountCol, c.amount);
  }
}

TEST(NormalizeTankbuchMapping, TheUnitDecidesTheCategory) {
  // The category starts as "electricity" in each case, so the two that end in "L" prove that it is
  // overwritten from the unit and not kept.
  const std::pair<std::string, std::string> cases[] = {{" KWH ", "kWh"}, {"kwh", "kWh"}, {"gal", "L"}, {"", "L"}};
  for (const auto& [unit, want] : cases) {
    TankbuchColumnMapping m;
    m.Unit = unit;
    m.Category = "electricity";
    m.Confidence = 1.7;
    normalizeTankbuchMapping(m);
    EXPECT_EQ(m.Unit, want);
    EXPECT_EQ(m.Category, want == "kWh" ? "electricity" : "fuel");
    EXPECT_EQ(m.Confidence, 1);
  }
  // The lower bound: -0.2 is raised to 0, as 1.7 was lowered to 1 above.
  TankbuchColumnMapping low;
  low.Confidence = -0.2;
  normalizeTankbuchMapping(low);
  EXPECT_EQ(low.Confidence, 0);
}

TEST(UnitFromCell, NamesKWhOrLitres) {
  // A bare number such as "42,5" names no unit and gives nullopt, which leaves the choice to the
  // mapping. The trailing blank in "5 l " must not hide the l.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"30 kWh", "kWh"}, {"45.3L", "L"}, {"12 Ltr", "L"}, {"40 liter", "L"}, {"42,5", std::nullopt}, {"5 l ", "L"},
  };
  for (const auto& [cell, want] : cases) EXPECT_EQ(unitFromCell(cell), want) << cell;
  EXPECT_EQ(*parseQuantity("45.3L"), 45.3);
  // The letters are dropped first, then the lone comma becomes the decimal point and the
  // apostrophe goes: "1'042,5 kWh" ends as 1042.5.
  EXPECT_EQ(*parseQuantity("1'042,5 kWh"), 1042.5);
  // Without a digit nothing is left to parse, so the result is an error and not 0.
  EXPECT_FALSE(parseQuantity("viel"));
}

TEST(MapAndValidateTankbuch, RowsAndTheSevenMessages) {
  TankbuchColumnMapping m = TankbuchColumnMapping::Unassigned();
  m.DateCol = 0;
  m.OdometerCol = 1;
  m.QuantityCol = 2;
  m.PricePerUnitCol = 3;
  m.DistanceCol = 4;
  m.Unit = "L";
  m.Category = "fuel";
  m.HasHeader = true;
  // Row numbers count from 1 and include the header and the blank row, so the row after the blank
  // one is reported as "Zeile 5".
  const Records rows = {
      {"Datum", "km", "Liter", "Preis/l", "Strecke"},
      {"01.03.2024", "128'450", "42.5", "1.79", "612"},  // row 2
      {"15.03.2024", "128 950", "39.8", "1.82", "x"},    // distance unreadable: absent, no message
      {"", "", "", ""},                                  // blank
      {"", "129000", "40", "1.8"},                       // row 5
      {"30.02.2024", "129000", "40", "1.8"},
      {"01.04.2024", "129500", "0", "1.8"},
      {"02.04.2024", "129600", "-3", "1.8"},
      {"03.04.2024", "129700", "30 kWh", "0.35"},        // row 9: a charge in a litre log
      {"04.04.2024", "12x", "40", "1.8"},
      {"05.04.2024", "", "40", "teuer"},
      {"06.04.2024"},                                    // row 12: short, no quantity
  };
  auto got = MapAndValidateTankbuch(rows, m);
  // Rows 2, 3 and 9 survive; the blank row yields neither a record nor a message.
  ASSERT_EQ(got.Rows.size(), 3u);
  EXPECT_EQ(got.Rows[0].Date, "2024-03-01");
  EXPECT_EQ(got.Rows[0].OdometerKm, 128450);
  // No amount column is mapped, so the amount is quantity times price, rounded to cents: 42.5 ×
  // 1.79 = 76.075 becomes 76.08.
  EXPECT_EQ(got.Rows[0].Amount, 76.08);
  EXPECT_EQ(got.Rows[0].Distance, 612);
  EXPECT_EQ(got.Rows[0].Description, "Tankfüllung");
  EXPECT_EQ(got.Rows[0].Unit, "L");
  EXPECT_EQ(got.Rows[1].OdometerKm, 128950);
  EXPECT_EQ(got.Rows[1].Amount, 72.44);
  EXPECT_EQ(got.Rows[1].Distance, std::nullopt);
  // The unit in the quantity cell beats the mapping's "L" for this row alone, and the category and
  // the default description follow it.
  EXPECT_EQ(got.Rows[2].Unit, "kWh");
  EXPECT_EQ(got.Rows[2].Category, "electricity");
  EXPECT_EQ(got.Rows[2].Description, "Ladung");
  EXPECT_EQ(got.Rows[2].Amount, 10.5);
  EXPECT_EQ(got.Messages, (std::vector<std::string>{
                              "Zeile 5: Datum fehlt",
                              "Zeile 6: ungültiges Datum '30.02.2024'",
                              "Zeile 7: ungültige Menge '0'",
                              "Zeile 8: ungültige Menge '-3'",
                              "Zeile 10: ungültiger Kilometerstand '12x'",
                              "Zeile 11: ungültiger Preis 'teuer'",
                              "Zeile 12: ungültige Menge ''",
                          }));

  // With an amount column an empty amount is an error even though a price would allow one.
  m.AmountCol = 5;
  // Column 5 is now the amount. The price of 1.8 is present, but a mapped amount column takes
  // precedence over deriving the value.
  auto amount = MapAndValidateTankbuch({{"h"}, {"01.03.2024", "", "40", "1.8", "", ""}}, m);
  EXPECT_EQ(amount.Messages, std::vector<std::string>{"Zeile 2: ungültiger Betrag ''"});
  // With neither column mapped there is no way to get an amount, and the message says so instead
  // of quoting a cell.
  m.AmountCol = m.PricePerUnitCol = -1;
  auto neither = MapAndValidateTankbuch({{"h"}, {"01.03.2024", "", "40"}}, m);
  EXPECT_EQ(neither.Messages, std::vector<std::string>{"Zeile 2: weder Betrag noch Preis vorhanden"});

  // Without a header the header row is validated as row 1.
  m.HasHeader = false;
  // The date is reported first, although this row also has no usable amount; a row gives one
  // message at most.
  auto headless = MapAndValidateTankbuch({{"Datum", "km", "Liter"}}, m);
  EXPECT_EQ(headless.Messages, std::vector<std::string>{"Zeile 1: ungültiges Datum 'Datum'"});

  // A long cell is quoted as far as it helps to recognise it.
  m.PricePerUnitCol = 3;
  // Ten million characters per cell make sure that a message stays short: the quote is cut after
  // 80 characters and ends in "…".
  const std::string digits(10'000'000, '4'), letters(10'000'000, 'x');
  auto long_cells = MapAndValidateTankbuch(
      {{digits}, {"01.03.2024", digits + "x", "40", "1.8"}, {"02.03.2024", "1", letters, "1.8"}}, m);
  EXPECT_EQ(long_cells.Messages, (std::vector<std::string>{
                                     "Zeile 1: ungültiges Datum '" + std::string(80, '4') + "…'",
                                     "Zeile 2: ungültiger Kilometerstand '" + std::string(80, '4') + "…'",
                                     "Zeile 3: ungültige Menge '" + std::string(80, 'x') + "…'",
                                 }));
}

}  // namespace
}  // namespace kamvoral::tco::import
