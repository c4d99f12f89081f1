/*
 * Compares fragments of the SVG text, down to the rounded coordinates, instead of rendering
 * anything. Most expected numbers follow from the box sizes in spark.cpp, 100 by 30 for lines and
 * a height of 38 for bars, so a change of margins, pitch or decimals there has to be worked
 * through here as well. Refused input is checked for both kinds where the rule is common to them.
 */
#include "features/tco/pages/spark.h"

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::tco::pages {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(Spark, NothingToDraw) {
  for (int kind : {Spark::kLine, Spark::kBars}) {
    // A single value is refused even beside a usable baseline, which is never drawn alone.
    EXPECT_EQ((Spark{{5}, {1, 2}, kind}.SVG()), "") << kind;
    EXPECT_EQ((Spark{{}, {}, kind}.SVG()), "") << kind;
  }
  EXPECT_EQ((Spark{{3, 3, 3}, {3, 3}}.SVG()), "");          // flat line and flat baseline
  EXPECT_EQ((Spark{{0, 0, 0}, {}, Spark::kBars}.SVG()), "");  // no positive bar
}

TEST(Spark, SumsThatOverflowHaveNoPlaceOnTheScale) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int kind : {Spark::kLine, Spark::kBars}) {
    EXPECT_EQ((Spark{{1, inf, 3}, {}, kind}.SVG()), "") << kind;
    EXPECT_EQ((Spark{{1, nan, 3}, {}, kind}.SVG()), "") << kind;
    // Finite values whose range overflows: 1e308 − (−1e308).
    if (kind == Spark::kLine) {
      EXPECT_EQ((Spark{{-1e308, 1e308}, {}, kind}.SVG()), "");
    }
    // A baseline of the year before that overflowed is left out; the year itself is drawn.
    const std::string svg = Spark{{1, 2, 3}, {1, nan, inf}, kind}.SVG();
    EXPECT_THAT(svg, HasSubstr("<svg")) << kind;
    // Only the baseline is dropped, since one NaN or infinity among its values makes it unfit for
    // the scale.
    EXPECT_THAT(svg, Not(HasSubstr("spark__base"))) << kind;
    EXPECT_THAT(svg, Not(HasSubstr("nan"))) << kind;
  }
  // The range check in SVG() comes before the choice of kind, so bars are refused here too,
  // although they measure from 0 and not from the lowest value.
  EXPECT_THAT((Spark{{-1e308, 1e308}, {}, Spark::kBars}.SVG()), Not(HasSubstr("nan")));
}

TEST(Spark, LineSpreadOverItsProgress) {
  // Progress 0.5 shortens only the values: the twelve baseline points still run over the full
  // width from 2 to 98.
  Spark s{{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, Spark::kLine, 0, 0.5, "kpi-spark__svg"};
  const std::string svg = s.SVG();
  EXPECT_THAT(svg, HasSubstr("<svg class=\"kpi-spark__svg\" viewBox=\"0 0 100 30\" preserveAspectRatio=\"none\" "
                             "aria-hidden=\"true\"><polyline class=\"spark__base\" points=\"2.00,28.00 "));
  EXPECT_THAT(svg, HasSubstr(" 98.00,2.00\" fill=\"none\" stroke=\"var(--text-4)\" stroke-width=\"1.25\" "
                             "stroke-linejoin=\"round\" stroke-linecap=\"round\" stroke-opacity=\"0.7\" "
                             "vector-effect=\"non-scaling-stroke\"/>"));
  // Values 0 … 5 against a top of 11: y = (11 − v) / 11 × 26 + 2.
  EXPECT_THAT(svg, HasSubstr("<polyline points=\"2.00,28.00 11.60,25.64 21.20,23.27 30.80,20.91 40.40,18.55 "
                             "50.00,16.18\" fill=\"none\" stroke=\"var(--accent)\""));
  // The dot has to sit exactly on the last point of the line above.
  EXPECT_THAT(svg, HasSubstr("<path d=\"M50.00 16.18l0 0\" fill=\"none\" stroke=\"var(--accent)\" "
                             "stroke-width=\"3.6\" stroke-linecap=\"round\" vector-effect=\"non-scaling-stroke\"/></svg>"));
  // A flat baseline under a varying series is left out, Progress outside (0, 1] counts as 1.
  const std::string flat = Spark{{1, 2}, {4, 4}, Spark::kLine, 0, 7}.SVG();
  EXPECT_THAT(flat, Not(HasSubstr("spark__base")));
  // Progress 7 counts as 1, so the line ends at 96 + 2 = 98, and 2 is the highest value, hence y =
  // 2.
  EXPECT_THAT(flat, HasSubstr("M98.00 2.00l0 0"));
}

TEST(Spark, BarsOverTheYearBefore) {
  std::vector<double> values(12, 0);
  // 1000 sets the scale, 1 tests the minimum height and -20 the empty bar; the other nine stay at
  // zero.
  values[0] = 1000;
  values[1] = 1;
  values[2] = -20;
  Spark s{values, {}, Spark::kBars, 3, 0, "haupt-spark"};
  const std::string svg = s.SVG();
  EXPECT_THAT(svg, HasSubstr("<svg class=\"haupt-spark\" viewBox=\"0 0 117.0 38.0\""));
  EXPECT_THAT(svg, HasSubstr("<rect x=\"0.0\" y=\"0.00\" width=\"7.0\" height=\"38.00\" rx=\"1.5\" "
                             "style=\"fill:var(--accent)\"/>"));
  // 1 / 1000 * 38 is 0.038 and is raised to 1.5, so the bar starts at 38 - 1.5 = 36.5.
  EXPECT_THAT(svg, HasSubstr("<rect x=\"10.0\" y=\"36.50\" width=\"7.0\" height=\"1.50\""));
  EXPECT_THAT(svg, HasSubstr("<rect x=\"20.0\" y=\"38.00\" width=\"7.0\" height=\"0.00\" rx=\"1.5\" "
                             "style=\"fill:var(--accent)\"/>"));
  // Highlight is 3, so the bar with index 3, at x = 30, is the first grey one.
  EXPECT_THAT(svg, HasSubstr("<rect x=\"30.0\" y=\"38.00\" width=\"7.0\" height=\"0.00\" rx=\"1.5\" "
                             "style=\"fill:var(--text-4);opacity:0.5\"/>"));
  EXPECT_THAT(svg, Not(HasSubstr("polyline")));

  // Zeros this year, a year before with costs: empty bars and the baseline drawn over them.
  Spark zero{std::vector<double>(12, 0), {0, 50, 100}, Spark::kBars, 12, 0, "haupt-spark"};
  const std::string z = zero.SVG();
  EXPECT_THAT(z, HasSubstr("height=\"0.00\""));
  // The baseline alone sets the top of 100. Its points sit over the bar centres, 3.5 into each
  // bar, and 50 is drawn at 38 - 19 = 19.
  EXPECT_THAT(z, HasSubstr("<polyline class=\"spark__base\" points=\"3.50,38.00 13.50,19.00 23.50,0.00\" "
                           "fill=\"none\" stroke=\"var(--text-4)\" stroke-width=\"1.25\" stroke-linejoin=\"round\" "
                           "stroke-linecap=\"round\" stroke-opacity=\"0.75\""));
}

}  // namespace
}  // namespace kamvoral::tco::pages
