/*
 * Checks the cost pie through its output: most cases render into an html::Writer or build a string
 * and look for exact pieces of markup. Ctx supplies a context with a language, and Pie wraps the
 * server-drawn version with its legend. The cases cover percentages and escaping, totals that are
 * zero or overflow, slice geometry and colours, and the choice between the two-year donut and the
 * single pie. The expected strings spell out attributes and their order, so a harmless change to
 * the markup has to be made here too.
 */
#include "features/tco/components/cost_pie.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/tco/pages/chart.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::tco::components {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Json = nlohmann::json;

// The localizer must be in the context before rendering, since labels and number formats are taken
// from it.
http::Context Ctx(std::string_view lang) {
  http::Context ctx;
  i18n::WithLocalizer(ctx, i18n::NewLocalizer(lang));
  return ctx;
}

// Uses EXPECT rather than ASSERT because a function that returns a value cannot contain a fatal
// assertion. After a failed status the markup is still returned and compared.
std::string Pie(const Buckets& b, bool amounts, std::string_view lang = "de") {
  html::Writer w;
  EXPECT_TRUE(renderBreakdownPie(w, Ctx(lang), b, amounts));
  return w.Take();
}

// One bucket holds 420 of 420, a sweep of 360 degrees, which has to come out as a circle and not
// as a path.
TEST(CostPie, OneBucketIsAFullDisc) {
  const std::string out = Pie({{"fuel", 420}}, false);
  EXPECT_THAT(out, HasSubstr("<div class=\"cost-pie-container\"><svg viewBox=\"0 0 200 200\" class=\"cost-pie-chart\">"
                             "<circle cx=\"100\" cy=\"100\" r=\"80\" style=\"fill:var(--clr-fuel);"
                             "stroke:var(--surface-raised);stroke-width:1.5\"><title>Treibstoff: 100%</title></circle>"
                             "</svg>"));
  EXPECT_THAT(out, HasSubstr("<span class=\"legend-value\">100%</span>"));
  EXPECT_THAT(out, Not(HasSubstr("legend-amount")));
}

// The amounts add up to 1000, so the shares are 99.6, 0.3 and 0.1 percent. Insurance rounds up to
// 100%, while tax shows 0% in its title and 0.3% in the legend. The made-up category "x<y" has no
// translation, so its key becomes the label and must arrive escaped.
TEST(CostPie, PercentagesOfLegendAndTitles) {
  const std::string out = Pie({{"insurance", 996}, {"tax", 3}, {"x<y", 1}}, true, "en");
  EXPECT_THAT(out, HasSubstr("<title>Insurance: 100%</title>"));
  EXPECT_THAT(out, HasSubstr("<title>Tax: 0%</title>"));
  EXPECT_THAT(out, HasSubstr("<span class=\"legend-value\">0.3%</span>"));
  EXPECT_THAT(out, HasSubstr("<span class=\"legend-label\">x&lt;y</span>"));
  EXPECT_THAT(out, HasSubstr("<title>x&lt;y: 0%</title>"));
  EXPECT_THAT(out, HasSubstr("<div class=\"legend-item\"><span class=\"legend-color\" style=\"background:"
                             "var(--clr-fixed)\"></span><span class=\"legend-label\">Insurance</span> "
                             "<span class=\"legend-amount\">CHF 996</span> <span class=\"legend-value\">100%</span>"));
  EXPECT_EQ(formatPercentage(5, 0), "0%");
  EXPECT_EQ(formatPercentage(12, 100), "12%");
  EXPECT_EQ(formatPercentage(0.4, 100), "0.4%");
  // No buckets and a bucket of 0 both total 0, and then not even the empty container may be
  // written.
  EXPECT_EQ(Pie({}, true), "");
  EXPECT_EQ(Pie({{"fuel", 0}}, true), "");
  // The thousands separator follows the language, and the German apostrophe appears as an entity
  // because the number passes through the writer's escaping.
  EXPECT_THAT(Pie({{"tires", 12345}}, true, "de"), HasSubstr("CHF 12&#39;345"));
  EXPECT_THAT(Pie({{"tires", 12345}}, true, "en"), HasSubstr("CHF 12,345"));
}

TEST(CostPie, ATotalThatOverflowedHasNoSlicesAndNoPercentages) {
  // Two buckets of 1e308 add up to +∞: the legend names both with the dash, no slice is cut.
  const std::string out = Pie({{"werkstatt", 1e308}, {"fuel", 1e308}, {"tax", 50}}, true);
  EXPECT_THAT(out, Not(HasSubstr("<svg")));
  // Matches just the start of the number, since 1e308 is written out as a 309-digit figure in
  // groups.
  EXPECT_THAT(out, HasSubstr("<span class=\"legend-amount\">CHF 100"));
  EXPECT_THAT(out, HasSubstr("<span class=\"legend-amount\">CHF 50</span> <span class=\"legend-value\">\u2013%</span>"));
  size_t dashes = 0;
  // Moving p one past each match lets the next search go on from there. All three items count,
  // including tax, whose 50 divided by infinity would otherwise pass for a plain 0%.
  for (size_t p = 0; (p = out.find("<span class=\"legend-value\">\u2013%</span>", p)) != std::string::npos; ++p) ++dashes;
  EXPECT_EQ(dashes, 3u);
  EXPECT_EQ(formatPercentage(1e308, std::numeric_limits<double>::infinity()), "\u2013%");
  EXPECT_EQ(formatPercentage(5, -std::numeric_limits<double>::infinity()), "\u2013%");
  EXPECT_EQ(formatPercentage(5, std::numeric_limits<double>::quiet_NaN()), "\u2013%");
  // Called directly, the slice builder has to refuse the total by itself, without the check in
  // renderBreakdownPie.
  EXPECT_EQ(buildPieSlices(Ctx("de"), {{"werkstatt", 1e308}, {"fuel", 1e308}}), "");

  // The cockpit's donut needs both years' totals: a year that overflowed gets the server's pie
  // of the selected year, and the donut's items carry an amount that is no number as null.
  html::Writer w;
  ASSERT_TRUE(CostPieCompare(w, Ctx("de"), {{"fuel", 100}}, {{"werkstatt", 1e308}, {"fuel", 1e308}}, true, 2025, 2024));
  EXPECT_THAT(w.Str(), Not(HasSubstr("tco-chart")));
  EXPECT_THAT(w.Str(), HasSubstr("<svg"));
  const Json items = pieItems(Ctx("de"), {{"fuel", 1234.5}, {"tax", std::numeric_limits<double>::infinity()}},
                              {"fuel", "tax"});
  // The closing brace pins the end of the number: keys are written sorted, so "value" comes last
  // in its item, and text such as 1235.0 would not match.
  EXPECT_THAT(pages::chartOptionText(Json{{"data", items}}), HasSubstr("\"value\":1235}"));
  EXPECT_THAT(pages::chartOptionText(Json{{"data", items}}), HasSubstr("\"value\":null}"));
}

TEST(CostPie, SliceGeometryAndColours) {
  // A quarter from the top ends at 3 o'clock with the large-arc flag 0. The next case starts there
  // and sweeps 200 degrees, which sets the flag to 1.
  EXPECT_EQ(buildPieSlicePath(100, 100, 80, 0, 90), "M 100.00 100.00 L 100.00 20.00 A 80.00 80.00 0 0 1 180.00 100.00 Z");
  EXPECT_EQ(buildPieSlicePath(100, 100, 80, 90, 200), "M 100.00 100.00 L 180.00 100.00 A 80.00 80.00 0 1 1 24.82 72.64 Z");
  EXPECT_EQ(buildPieSlicePath(100, 100, 80, 0, 0), "");
  // The first entry names std::pair so that the element type can be deduced, and the others
  // convert to it. The first two categories both rely on the default colour.
  for (auto [cat, colour] : {std::pair{"werkstatt", "var(--clr-asset)"}, {"other", "var(--clr-asset)"},
                             {"vignette", "var(--clr-buy)"}, {"electricity", "var(--clr-upgrade)"},
                             {"parking_fixed", "var(--clr-sell)"}, {"repair", "var(--clr-repair)"}}) {
    EXPECT_EQ(categoryColorVar(cat), colour) << cat;
  }
}

// Fuel is in both years, tax just in 2025 and insurance just in 2024, so the merged order and the
// zero filling both show.
TEST(CostPieCompare, DonutOfBothYears) {
  const auto ctx = Ctx("de");
  html::Writer w;
  ASSERT_TRUE(CostPieCompare(w, ctx, {{"fuel", 1234.5}, {"tax", 0.4}}, {{"insurance", 500}, {"fuel", 100}}, true,
                             2025, 2024));
  const std::string out = w.Str();
  EXPECT_THAT(out, HasSubstr("<div class=\"cost-pie-container\"><tco-chart class=\"cost-pie-echarts\" "
                             "data-group-separator=\"&#39;\" data-config=\""));
  EXPECT_THAT(out, HasSubstr("data-ignore-morph></tco-chart><div class=\"cost-pie-legend\">"));
  // The year before only in the chart, not in the legend.
  EXPECT_THAT(out.substr(out.find("cost-pie-legend")), Not(HasSubstr("Versicherung")));

  // Parsing the option back allows checks by position: series 0 is the inner ring of the year
  // before, series 1 the outer ring of the selected year.
  Json opt = Json::parse(buildCockpitPieConfig(ctx, {{"fuel", 1234.5}, {"tax", 0.4}}, {{"insurance", 500}, {"fuel", 100}},
                                               2025, 2024));
  EXPECT_EQ(opt["series"][0]["name"], "2024");
  EXPECT_EQ(opt["series"][0]["radius"], Json::parse(R"(["30%","46%"])"));
  EXPECT_EQ(opt["series"][0]["itemStyle"]["opacity"], 0.42);
  EXPECT_EQ(opt["series"][1]["name"], "2025");
  EXPECT_EQ(opt["series"][1]["radius"], Json::parse(R"(["56%","78%"])"));
  // One order for both rings: this year's categories, then the earlier year's.
  EXPECT_EQ(opt["series"][1]["data"][0]["value"], 1235);
  // Tax is 0.4 and rounds to 0, while the 0 for insurance two lines on stands for a category
  // missing in 2025.
  EXPECT_EQ(opt["series"][1]["data"][1]["value"], 0);
  EXPECT_EQ(opt["series"][1]["data"][2]["name"], "Versicherung");
  EXPECT_EQ(opt["series"][1]["data"][2]["value"], 0);
  EXPECT_EQ(opt["series"][0]["data"][2]["value"], 500);
  EXPECT_EQ(opt["series"][0]["data"][0]["itemStyle"]["color"], "var(--clr-fuel)");
  EXPECT_EQ(opt["title"][0]["text"], "2025");
  EXPECT_EQ(opt["xAxis"]["show"], false);

  html::Writer only;
  // An empty earlier year totals 0, which is enough to switch from the donut to the server's pie,
  // with the legend amounts kept.
  ASSERT_TRUE(CostPieCompare(only, ctx, {{"fuel", 100}}, {}, true, 2025, 2024));
  EXPECT_THAT(only.Str(), Not(HasSubstr("tco-chart")));
  EXPECT_THAT(only.Str(), HasSubstr("class=\"cost-pie-chart\""));
  EXPECT_THAT(only.Str(), HasSubstr("<span class=\"legend-amount\">CHF 100</span>"));
}

}  // namespace
}  // namespace kamvoral::tco::components
