// The estimator's result views: the table rows and their signals, the other-costs row, the totals,
// the comparison bars, and the financing badge.
#include "features/tco/components/wizard_result.h"


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/i18n/localizer.h"

namespace kamvoral::tco::components {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

http::Context Lang(std::string_view code) {
  http::Context ctx;
  i18n::WithLocalizer(ctx, i18n::NewLocalizer(code));
  return ctx;
}

// German is the default because most of the expected labels below are German.
std::string Fragment(const WizardResultData& d, std::string_view lang = "de") {
  html::Writer w;
  EXPECT_TRUE(WizardResultFragment(w, Lang(lang), d));
  return w.Take();
}

// Renders the section by itself, without the table around it.
std::string Compare(const std::vector<WizardComparison>& list) {
  html::Writer w;
  EXPECT_TRUE(WizardCompareSection(w, Lang("de"), list));
  return w.Take();
}

size_t Count(const std::string& s, const std::string& needle) {
  size_t n = 0;
  for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) n++;
  return n;
}

// Compares the whole output, so even an additional attribute or a space fails here.
TEST(WizardResult, EmptyViewPromptsForTheEstimate) {
  html::Writer w;
  ASSERT_TRUE(WizardResultEmpty(w, Lang("de")));
  EXPECT_EQ(w.Str(),
            "<div id=\"wiz-result-content\" class=\"wiz-result-empty\"><div class=\"wiz-result-empty-msg\">← "
            "Bitte Schätzung starten</div></div>");
}

// Three rows are enough for the cases of a label cell: the first and the last have an explanation,
// the middle one has none.
TEST(WizardResult, RowsBindTheirAmountAndEditSignalsByIndex) {
  WizardResultData d;
  // Markup and quotes in the name show that it is escaped on its way out: < has to arrive as &lt;
  // and the quote as &#34;.
  d.CarName = "<b>Škoda</b> \"Octavia\"";
  d.FinType = "leasing";
  // The last number is the index that picks the signals. The amounts 650, 80 and 25 are not looked
  // for below, since the cells refer to signals and not to figures.
  d.Rows = {{"Leasingrate", 650, "Vertraglich <vereinbart>", 0}, {"Parkplatz", 80, "", 1}, {"Steuern", 25, "pro Jahr", 2}};
  const std::string html = Fragment(d);

  EXPECT_EQ(html.rfind("<div id=\"wiz-result-content\">", 0), 0u);
  EXPECT_THAT(html, HasSubstr("<span class=\"wiz-result-car-name\">&lt;b&gt;Škoda&lt;/b&gt; &#34;Octavia&#34;</span>"
                              "<span class=\"wiz-result-fin-badge\">Leasing</span>"));
  // All ten row signals are expected although there are three rows, because the sum does not
  // depend on data.Rows.
  EXPECT_THAT(html, HasSubstr("data-computed:wiz_total_monthly=\"$wiz_r0 + $wiz_r1 + $wiz_r2 + $wiz_r3 + $wiz_r4 + "
                              "$wiz_r5 + $wiz_r6 + $wiz_r7 + $wiz_r8 + $wiz_r9 + $wiz_r_extra\""));
  EXPECT_THAT(html, HasSubstr("data-computed:wiz_cost_km=\"$wiz_km_year > 0 ? $wiz_total_yearly / $wiz_km_year : 0\""));

  // Rows with an explanation get an info button anchored by their index; others none.
  EXPECT_THAT(html, HasSubstr("style=\"anchor-name: --wiz-tip-0\""));
  EXPECT_THAT(html, HasSubstr("style=\"position-anchor: --wiz-tip-0\">Vertraglich &lt;vereinbart&gt;</span>"));
  EXPECT_THAT(html, HasSubstr("style=\"anchor-name: --wiz-tip-2\""));
  // Index 1 is the row with the empty tooltip; neither a button nor a tooltip may use its anchor.
  EXPECT_THAT(html, Not(HasSubstr("--wiz-tip-1")));
  EXPECT_EQ(Count(html, "class=\"wiz-tooltip\" role=\"tooltip\""), 2u);
  EXPECT_THAT(html, HasSubstr("<td class=\"wiz-result-label\">Parkplatz</td>"));

  for (const std::string n : {"0", "1", "2", "_extra"}) {
    // The amount signal is wiz_r_extra but the flag is wiz_edit_extra, so the underscore is
    // dropped for the flag; for the numbered rows both parts are the same.
    const std::string flag = n == "_extra" ? "extra" : n;
    const std::string amount = "Number($wiz_r" + n + " ?? NaN)";
    // The quotes are expected as &#39; here, because the expression passes through html::Attr, but
    // raw in the blur handler below, whose action is written as it is.
    EXPECT_THAT(html, HasSubstr("data-show=\"!$wiz_edit_" + flag + "\" data-text=\"&#39;CHF &#39; + (Number.isFinite(" +
                                amount + ") ? " + amount + ".toFixed(0) : &#39;\\u2013&#39;)\""));
    EXPECT_THAT(html, HasSubstr("data-show=\"$wiz_edit_" + flag + "\" data-bind=\"wiz_r" + n +
                                "\" data-on:blur=\"$wiz_edit_" + flag +
                                " = false; $wiz_override = true; @post('/api/tco-wizard/estimate')\""));
    EXPECT_THAT(html, HasSubstr("data-on:click=\"$wiz_edit_" + flag + " = !$wiz_edit_" + flag));
  }
  // The closing quote limits the search to a bound input, data-bind="wiz_r3". Without it, the sum
  // of the totals, which does name $wiz_r3, would match.
  EXPECT_THAT(html, Not(HasSubstr("wiz_r3\"")));
  // One for each of the three rows; the button of the other-costs row has a label of its own and
  // is not counted.
  EXPECT_EQ(Count(html, "aria-label=\"Betrag anpassen\""), 3u);
  EXPECT_THAT(html, HasSubstr("<svg class=\"icon\" aria-hidden=\"true\" focusable=\"false\"><use href=\"/static/icons.svg#i-pencil\">"));

  // The other-costs row comes last in the body; the foot holds the three totals.
  const size_t extra = html.find("<tr class=\"wiz-result-extra-row\"><td class=\"wiz-result-label\">Sonstige</td>");
  // Stops the test here, because npos is larger than any position and would let the comparison
  // with "Steuern" pass.
  ASSERT_NE(extra, std::string::npos);
  EXPECT_GT(extra, html.find("Steuern"));
  EXPECT_LT(extra, html.find("</tbody><tfoot>"));
  EXPECT_THAT(html, HasSubstr("<tr class=\"wiz-result-total-row\"><td>Total/Monat</td><td class=\"wiz-result-amount\" "
                              "data-text=\"&#39;CHF\\u00a0&#39; + (Number.isFinite(Number($wiz_total_monthly ?? NaN)) ? "
                              "Number($wiz_total_monthly ?? NaN).toFixed(0) : &#39;\\u2013&#39;)\"></td><td></td></tr>"));
  EXPECT_THAT(html, HasSubstr("wiz-result-total-row wiz-result-total-row--secondary\"><td>Total/Jahr</td>"));
  EXPECT_THAT(html, HasSubstr("wiz-result-total-row--highlight\"><td>Kosten/km</td><td class=\"wiz-result-amount\" "
                              "data-text=\"&#39;CHF\\u00a0&#39; + (Number.isFinite(Number($wiz_cost_km ?? NaN)) ? "
                              "Number($wiz_cost_km ?? NaN).toFixed(3) : &#39;\\u2013&#39;)\">"));
  // Without comparisons the section is still there, empty, and the second closing tag is that of
  // the outer element.
  EXPECT_THAT(html, HasSubstr("<div id=\"wiz-compare-section\"></div></div>"));
}

// Default data: the table keeps its fixed rows, one for other costs and three totals, and a
// financing type that was never set shows as a cash purchase.
TEST(WizardResult, OtherCostsRowWithoutAnyRow) {
  const std::string html = Fragment(WizardResultData{});
  EXPECT_EQ(Count(html, "<tr"), 4u) << "the other-costs row and three totals";
  EXPECT_THAT(html, HasSubstr("wiz-result-extra-row"));
  EXPECT_THAT(html, HasSubstr(">Barkauf</span>"));
}

TEST(WizardResult, ComparisonRowsAppearOneAfterAnother) {
  EXPECT_EQ(Compare({}), "<div id=\"wiz-compare-section\"></div>");

  // The first entry is marked both as new and as winner, to show that the first mark suppresses
  // the winner class. Auto 1 is the one that may carry it.
  std::vector<WizardComparison> list = {{"Neu <X>", true, true, 0.5, 100}};
  // The cost is 0.1 times i, so Auto 9 must show 0.900. The width of 12.345 is there to be rounded
  // to one decimal.
  for (int i = 1; i < 10; i++) list.push_back({"Auto " + std::to_string(i), false, i == 1, 0.1 * i, 12.345});
  const std::string html = Compare(list);
  EXPECT_THAT(html, HasSubstr("<h3 class=\"form-section-title\">Vergleich mit bestehenden Fahrzeugen"));
  EXPECT_THAT(html, HasSubstr("<div class=\"wiz-comparison-row wiz-comparison-row--new\" style=\"--wiz-bar-delay: 0.00s\">"
                              "<span class=\"wiz-compare-name\">Neu &lt;X&gt;</span><div class=\"wiz-compare-bar-wrap\">"
                              "<div class=\"wiz-compare-bar wiz-compare-bar--new\" style=\"--w: 100.0%; "
                              "--wiz-bar-delay: 0.00s\"></div></div><span class=\"wiz-compare-value "
                              "wiz-compare-value--new\">0.500</span></div>"));
  EXPECT_THAT(html, HasSubstr("<span class=\"wiz-compare-name wiz-compare-name--winner\">Auto 1</span>"));
  EXPECT_EQ(Count(html, "--winner"), 1u) << "the estimated vehicle is never the winner";
  EXPECT_THAT(html, HasSubstr("style=\"--w: 12.3%; --wiz-bar-delay: 0.07s\""));
  // Auto 9 is the tenth entry, index 9, hence 9 * 0.07 = 0.63 seconds.
  EXPECT_THAT(html, HasSubstr("style=\"--wiz-bar-delay: 0.63s\"><span class=\"wiz-compare-name\">Auto 9</span>"));
  EXPECT_THAT(html, HasSubstr("<span class=\"wiz-compare-value\">0.900</span>"));
  // The tip has to follow the closed list, not sit inside it as a last row.
  EXPECT_THAT(html, HasSubstr("</div><p class=\"wiz-tip\">"));
}

// Covers the fallback to cash with the empty text and with "Credit", which differs from the known
// type by its capital.
TEST(WizardResult, FinTypeBadge) {
  const struct {
    std::string_view type, de, en;
  } cases[] = {{"credit", "Kredit", "Credit"}, {"leasing", "Leasing", "Leasing"}, {"cash", "Barkauf", "Cash purchase"},
               {"", "Barkauf", "Cash purchase"}, {"Credit", "Barkauf", "Cash purchase"}};
  for (const auto& c : cases) {
    EXPECT_EQ(finTypeBadge(Lang("de"), c.type), c.de) << c.type;
    EXPECT_EQ(finTypeBadge(Lang("en"), c.type), c.en) << c.type;
  }
  // Without a localizer in the context the German name is expected.
  EXPECT_EQ(finTypeBadge(http::Context{}, "credit"), "Kredit");
}

}  // namespace
}  // namespace kamvoral::tco::components
