/*
 * Renders single rows into strings and compares their markup, mostly by fragments that span
 * neighbouring cells, so that cell order is checked along with content. Entry and Render are the
 * shared setup: one makes a journal entry with fixed values, the other calls a row function with
 * it and a language. The tests cover amounts, optional parts, quantities, badge tones and gap
 * rows.
 */
#include "features/tco/pages/journal_rows.h"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/ui/testing.h"

namespace kamvoral::tco::pages {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The angle brackets in the description show whether the text is escaped, and the six-digit
// mileage shows the grouping. Quantity, unit, line items and invoice are left for the tests that
// need them.
model::Entry Entry(std::string category, double amount) {
  model::Entry e;
  e.ID = "e1";
  e.Date = model::Date::FromCivil(2024, 3, 5);
  e.Category = std::move(category);
  e.Amount = amount;
  e.Km = 123456;
  e.Description = "Service <A>";
  return e;
}

// Takes any row function with the signature (writer, context, record), so EntryRow, FillRow and
// GapRow share it. A failed status marks the test as failed but still returns what was written.
template <class Row, class Rec>
std::string Render(Row row, const Rec& r, std::string_view lang = "de") {
  html::Writer w;
  EXPECT_TRUE(row(w, ui::testing::Ctx(lang), r));
  return w.Take();
}

// Sign and class are separate matters: a sale has both the plus and the sell class, a credit of
// -80 in the journal has the class only, and the same credit as a fill has neither.
TEST(JournalRows, SaleAndCredit) {
  const std::string sale = Render(EntryRow, Entry("sell", 15000));
  EXPECT_THAT(sale, HasSubstr("<td class=\"entry-type\"><span class=\"badge\" data-cat=\"sell\">Verkauf</span></td>"
                              "<td class=\"entry-amount entry-amount--sell\">+ 15000.00</td>"));
  EXPECT_THAT(sale, HasSubstr("<tr id=\"entry-e1\" class=\"entry-row\"><td class=\"entry-date\">05.03.2024</td>"
                              "<td class=\"entry-km\">123&#39;456</td><td class=\"entry-desc\">Service &lt;A&gt; </td>"));
  EXPECT_THAT(sale, HasSubstr("<td class=\"entry-actions entry-actions--view\"><button type=\"button\" "
                              "class=\"btn btn--icon btn--primary\" title=\"Bearbeiten\" "
                              "data-on:click=\"@post('/api/entries/e1/edit')\">"));
  EXPECT_THAT(Render(EntryRow, Entry("werkstatt", -80)), HasSubstr("<td class=\"entry-amount entry-amount--sell\">-80.00</td>"));
  EXPECT_THAT(Render(FillRow, Entry("fuel", -80)), HasSubstr("<td class=\"entry-amount\">-80.00</td>"));
  EXPECT_THAT(Render(EntryRow, Entry("werkstatt", 1234.5)), HasSubstr("<td class=\"entry-amount\">1234.50</td>"));
  // An amount that is not a number prints as an en dash, unlike the em dash used for a missing
  // quantity.
  EXPECT_THAT(Render(EntryRow, Entry("werkstatt", std::nan(""))), HasSubstr("<td class=\"entry-amount\">\u2013</td>"));
  // A mileage of 0 is printed as a number and not replaced by a dash.
  model::Entry zero = Entry("other", 1);
  zero.Km = 0;
  EXPECT_THAT(Render(EntryRow, zero, "en"), HasSubstr("<td class=\"entry-date\">2024-03-05</td><td class=\"entry-km\">0</td>"));
}

// Badge and link must both be absent at first and appear once the entry has line items and an
// invoice.
TEST(JournalRows, LineItemsAndInvoice) {
  model::Entry e = Entry("werkstatt", 300);
  EXPECT_THAT(Render(EntryRow, e), Not(HasSubstr("entry-positions-badge")));
  EXPECT_THAT(Render(EntryRow, e), Not(HasSubstr("asset-view-link")));
  // Three default line items are enough, as the row shows only how many there are.
  e.Positions.resize(3);
  e.HasInvoice = true;
  const std::string out = Render(EntryRow, e);
  EXPECT_THAT(out, HasSubstr("<button type=\"button\" class=\"entry-positions-badge\" title=\"Positionen anzeigen\" "
                             "data-on:click=\"@post('/api/entries/e1/edit')\">3</button> <a class=\"asset-view-link\" "
                             "href=\"/api/entries/e1/invoice\" target=\"_blank\" rel=\"noopener\" "
                             "title=\"Original ansehen\" aria-label=\"Original ansehen\">"));
}

// 12.5 and 13.5 lie halfway between whole numbers and round to the even neighbour, 12 and 14. The
// unit price uses the exact quantity: 25 / 12.5 = 2.00, not 25 / 12 = 2.08. Zero and missing
// quantities give the same dashes, and the amount is shown in all four cases.
TEST(JournalRows, FillQuantities) {
  model::Entry e = Entry("electricity", 25);
  e.Unit = "kWh";
  struct {
    std::optional<double> qty;
    const char* want_qty;
    const char* want_price;
  } cases[] = {{12.5, "12 kWh", "2.00/kWh"}, {13.5, "14 kWh", "1.85/kWh"}, {0.0, "\u2014", "\u2014"},
               {std::nullopt, "\u2014", "\u2014"}};
  for (const auto& c : cases) {
    e.Quantity = c.qty;
    const std::string out = Render(FillRow, e);
    EXPECT_THAT(out, HasSubstr(std::string("<td class=\"entry-desc\">") + c.want_qty + "</td><td class=\"entry-desc\">" +
                               c.want_price + "</td><td class=\"entry-amount\">25.00</td>"));
  }
}

TEST(JournalRows, BadgeTones) {
  // Only the first element names std::pair; the list's element type is deduced from it and the
  // bare braces convert to it.
  for (auto [cat, tone] : {std::pair{"buy", "buy"}, {"sell", "sell"}, {"fuel", "energy"}, {"electricity", "energy"},
                           {"tires", "repair"}, {"upgrade", "upgrade"}, {"cleaning", "service"},
                           {"parking_adhoc", "service"}, {"fee", "service"}, {"other", "service"}, {"", "service"},
                           {"Tires", "service"}}) {
    EXPECT_EQ(artBadgeTone(cat), tone) << cat;
  }
}

// Compares the whole row, so column spans, the empty description cell and the empty action cell
// are fixed as well. The cost of 123.5 shows as 124.
TEST(JournalRows, GapRow) {
  model::EnergyGap g;
  g.FromDate = model::Date::FromCivil(2024, 2, 1);
  g.ToDate = model::Date::FromCivil(2024, 3, 15);
  g.Km = 1234;
  g.Unit = "L";
  g.Consumption = 6.5;
  g.Cost = 123.5;
  EXPECT_EQ(Render(GapRow, g),
            "<tr class=\"entry-row entry-row--gap\"><td class=\"entry-date\" colspan=\"2\">Lücke: 01.02.2024 – "
            "15.03.2024</td><td class=\"entry-desc\" colspan=\"2\">1&#39;234 km · geschätzt mit 6.5 L/100km</td>"
            "<td class=\"entry-amount entry-amount--gap\">~CHF 124 geschätzt</td><td class=\"entry-desc\"></td>"
            "<td class=\"entry-actions entry-actions--view\"></td></tr>");
  const std::string en = Render(GapRow, g, "en");
  EXPECT_THAT(en, HasSubstr("Gap: 2024-02-01 – 2024-03-15"));
  EXPECT_THAT(en, HasSubstr("1,234 km"));
  // A cost that is not a number leaves a dash inside the sentence instead of dropping the cell.
  g.Cost = std::nan("");
  EXPECT_THAT(Render(GapRow, g), HasSubstr("~CHF \u2013 geschätzt"));
}

}  // namespace
}  // namespace kamvoral::tco::pages
