/*
 * Checks the three chart builders by parsing the option text they return and comparing single
 * fields, so key order and spacing in the JSON don't matter. Vehicles are built by hand with just
 * the figures or entries a chart needs, and the expected numbers can be worked out from them on
 * paper. Labels are compared in German, which fixes the language of the context in each test. The
 * ownership test passes its own "now", because open periods would otherwise grow with the clock.
 */
#include "features/tco/pages/comparison_charts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/tco/pages/cockpit_testing.h"
#include "internal/ui/testing.h"

namespace kamvoral::tco::pages {
namespace {

using Json = nlohmann::json;
using testing::D;
using testing::E;

// Builds an analysis without running the real one: the id doubles as the model, so "a" shows up as
// "Make a". The buy and sell indexes and the sold flag are derived from the entries; cost and
// distance figures keep their defaults until a test sets them.
CarAnalysis Car(std::string id, std::vector<model::Entry> entries = {}) {
  CarAnalysis a;
  a.Car.ID = id;
  a.Car.Make = "Make";
  a.Car.Model = id;
  a.Entries = std::move(entries);
  for (size_t i = 0; i < a.Entries.size(); ++i) {
    // Only the first entry of a category sets its index, so a later second purchase in the list
    // would not move it.
    if (a.Entries[i].Category == "buy" && !a.BuyIndex) a.BuyIndex = i;
    if (a.Entries[i].Category == "sell" && !a.SellIndex) a.SellIndex = i;
  }
  a.IsSold = a.SellIndex.has_value();
  return a;
}

TEST(ComparisonCharts, CostBarsPerVehicle) {
  const auto ctx = ui::testing::Ctx("de");
  CarAnalysis a = Car("a");
  a.KmDriven = 1000;
  // 1062.5 / 1000 km gives the same 1.0625 as the adjusted figure set below, so both describe one
  // cost per kilometre.
  a.BuyPrice = 1062.5;  // 1.0625 per km
  a.UpgradeTotal = -200;
  a.AdjVehicleCostPerKm = 1.0625;
  CarAnalysis b = Car("b");
  EXPECT_EQ(buildComparisonBarConfig(ctx, {}, ViewOpts{}), "{}");

  Json opt = Json::parse(buildComparisonBarConfig(ctx, {a, b}, ViewOpts{}));
  EXPECT_EQ(opt["yAxis"]["data"], Json::parse(R"(["Make a","Make b"])"));
  EXPECT_EQ(opt["yAxis"]["inverse"], true);
  EXPECT_EQ(opt["legend"]["data"], Json::parse(R"(["Wertverlust","Unterhalt","Investitionen","Fixkosten","Energie"])"));
  // 1.0625 is an exact tie at three decimals and is expected to round up to 1.063; rounding half
  // to even would give 1.062. The second vehicle has no kilometres and must yield 0, not a
  // division by zero.
  EXPECT_EQ(opt["series"][0]["data"], Json::parse("[1.063,0]"));
  EXPECT_EQ(opt["series"][0]["itemStyle"]["color"], "var(--clr-buy)");
  EXPECT_EQ(opt["series"][2]["data"], Json::parse("[0,0]"));  // −0.2 drawn as 0
  EXPECT_EQ(opt["series"][4]["itemStyle"]["color"], "var(--clr-fuel)");
  EXPECT_EQ(opt["title"]["text"], "CHF/km · Preise 2026 (inflationsbereinigt)");

  ViewOpts none;
  // Switching every toggle off must empty series and legend together, while both vehicles keep
  // their place on the axis.
  for (const ComparisonToggle& t : comparisonToggles) none.Toggles[std::string(t.Signal)] = false;
  opt = Json::parse(buildComparisonBarConfig(ctx, {a, b}, none));
  EXPECT_EQ(opt["series"], Json::array());
  EXPECT_EQ(opt["legend"]["data"], Json::array());
  EXPECT_EQ(opt["yAxis"]["data"].size(), 2u);
}

TEST(ComparisonCharts, OwnershipSpans) {
  const auto ctx = ui::testing::Ctx("de");
  const model::Time now = D(2026, 5, 20);
  // Neither vehicle has a purchase, so there is no period to draw.
  EXPECT_EQ(buildOwnershipGanttConfig(ctx, {Car("x"), Car("y")}, now), "{}");

  // Bought and sold within March 2019: whole months are counted, so the bar is 1/12 of a year
  // long, not 26 days.
  CarAnalysis brief = Car("brief", {E(D(2019, 3, 2), "buy", 1), E(D(2019, 3, 28), "sell", 1)});
  CarAnalysis owned = Car("owned", {E(D(2021, 7, 15), "buy", 1)});
  // The vehicle without a purchase gets no row, and the other two come out in reverse of the order
  // given, latest purchase first.
  Json opt = Json::parse(buildOwnershipGanttConfig(ctx, {brief, owned, Car("none")}, now));
  EXPECT_EQ(opt["yAxis"]["data"], Json::parse(R"(["Make owned","Make brief"])"));
  const Json& bars = opt["series"][1]["data"];
  EXPECT_EQ(bars[1]["label"]["formatter"], "Make brief  03.2019 – 03.2019");
  EXPECT_NEAR(bars[1]["value"].get<double>(), 1.0 / 12, 1e-12);
  EXPECT_EQ(bars[0]["label"]["formatter"], "Make owned  07.2021 – heute");
  // Months count from zero on the year axis: July 2021 starts at 2021 + 6/12 and May 2026 ends at
  // 2026 + 5/12, about 4.917 years in all.
  EXPECT_NEAR(bars[0]["value"].get<double>(), (2026 + 5.0 / 12) - (2021 + 6.0 / 12), 1e-9);
  // The first series is an invisible offset that pushes the visible bar of the second to its
  // start, here 2021.5.
  EXPECT_NEAR(opt["series"][0]["data"][0]["value"].get<double>(), 2021.5, 1e-12);
  EXPECT_EQ(opt["series"][0]["data"][0]["itemStyle"]["opacity"], 0);
  // The axis is widened to whole years: the start at about 2019.17 goes down to 2019, the end at
  // about 2026.42 up to 2027.
  EXPECT_EQ(opt["xAxis"]["min"], 2019);
  EXPECT_EQ(opt["xAxis"]["max"], 2027);
  EXPECT_EQ(opt["xAxis"]["interval"], 1);
  EXPECT_EQ(opt["dataZoom"].size(), 2u);
  EXPECT_EQ(opt["series"][1]["name"], "Besessen");
}

TEST(ComparisonCharts, KilometresPerMonth) {
  const auto ctx = ui::testing::Ctx("de");
  // 2000 km over the 60 days from 1 January to 1 March 2024, a leap year: 33.33 km a day makes
  // 1033 for 31 days and 967 for 29.
  CarAnalysis a = Car("a", {E(D(2024, 1, 1), "buy", 1, 10000), E(D(2024, 3, 1), "other", 1, 12000)});
  // 600 km over 30 days is 20 km a day. The expected 620 and 580 are that rate times the full 31
  // and 29 days of the months, not just the days inside the span.
  CarAnalysis b = Car("b", {E(D(2024, 1, 16), "buy", 1, 10000), E(D(2024, 2, 15), "other", 1, 10600)});
  // Two equal readings give no distance, so this vehicle adds neither a series nor months, though
  // it spans January to June.
  CarAnalysis flat = Car("f", {E(D(2024, 1, 1), "buy", 1, 500), E(D(2024, 6, 1), "other", 1, 500)});
  CarAnalysis later = Car("l", {E(D(2024, 6, 1), "buy", 1, 100), E(D(2024, 7, 1), "other", 1, 400)});
  EXPECT_EQ(buildMonthlyKmConfig(ctx, {flat}), "{}");

  Json opt = Json::parse(buildMonthlyKmConfig(ctx, {a, b, flat, later}));
  // The axis joins the months of the drawn vehicles; April and May belong to none of them and are
  // left out. Each series still has a value for every month listed, 0 where it has no distance.
  EXPECT_EQ(opt["xAxis"]["data"], Json::parse(R"(["2024-01","2024-02","2024-03","2024-06","2024-07"])"));
  ASSERT_EQ(opt["series"].size(), 3u);
  EXPECT_EQ(opt["series"][0]["data"],
            Json::parse(R"([["2024-01",1033],["2024-02",967],["2024-03",0],["2024-06",0],["2024-07",0]])"));
  EXPECT_EQ(opt["series"][1]["data"][0], Json::parse(R"(["2024-01",620])"));
  EXPECT_EQ(opt["series"][1]["data"][1], Json::parse(R"(["2024-02",580])"));
  EXPECT_EQ(opt["series"][2]["data"][0], Json::parse(R"(["2024-01",0])"));
  EXPECT_EQ(opt["series"][2]["data"][3], Json::parse(R"(["2024-06",300])"));
  EXPECT_EQ(opt["yAxis"]["name"], "km/Mt.");
}

}  // namespace
}  // namespace kamvoral::tco::pages
