/*
 * Pins down the chart JSON and the data behind it by building small vehicles or views, running the
 * builders and comparing exact results. The element and rounding test comes first, then the two
 * per-vehicle charts, whose tests check the computed rows before the option made from them, and
 * last the cockpit's monthly trend. Options are parsed back into JSON, so those checks do not
 * depend on the text form; only the first test compares the text itself. Series are addressed by
 * position, so adding or reordering a series in a builder breaks these tests.
 */
#include "features/tco/pages/chart.h"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "features/tco/pages/cockpit_testing.h"
#include "internal/ui/testing.h"
#include "features/tco/pages/cockpit_trend.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::tco::pages {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;
using testing::Analyze;
using testing::D;
using testing::E;

class ChartTest : public testing::ZurichTest {
 protected:
  http::Context de_ = ui::testing::Ctx("de");
  // A fixed clock makes 2025 the running year wherever it is passed on. CostBreakdownChart and
  // CostPerKmChart take no time argument, so what is expected of them must hold whatever the date.
  model::Time now_ = model::LocalMidnight(2025, 8, 15);
};

TEST_F(ChartTest, ElementAndOptionText) {
  html::Writer w;
  chartComponent(w, de_, chartOptionText({{"b", 1000.0}, {"a", "<x & y>"}, {"c", Json::array({0.5, nullptr})}}));
  EXPECT_EQ(w.Str(),
            "<tco-chart data-group-separator=\"&#39;\" data-config=\"{&#34;a&#34;:&#34;\\u003cx \\u0026 y\\u003e&#34;,"
            "&#34;b&#34;:1000,&#34;c&#34;:[0.5,null]}\" data-ignore-morph></tco-chart>");
  html::Writer e;
  chartComponent(e, de_, kNoChart, "cost-pie-echarts");
  EXPECT_EQ(e.Str(),
            "<tco-chart class=\"cost-pie-echarts\" data-group-separator=\"&#39;\" data-config=\"{}\" "
            "data-ignore-morph></tco-chart>");
  // The element carries the separator that the page's own amounts are grouped with.
  for (auto [lang, separator] : {std::pair{"de", "&#39;"}, {"fr", "&#39;"}, {"it", "&#39;"}, {"en", ","}}) {
    html::Writer l;
    chartComponent(l, ui::testing::Ctx(lang), kNoChart);
    EXPECT_THAT(l.Str(), HasSubstr(std::string("data-group-separator=\"") + separator + "\"")) << lang;
  }
  // 0.125 is exact in binary, so this is a true tie: rounding half to even would give 0.12 instead
  // of 0.13.
  EXPECT_EQ(round2(0.125), 0.13);
  EXPECT_EQ(round2(-0.125), -0.13);
}

TEST_F(ChartTest, YearlyBreakdownByKind) {
  model::Entry damage = E(D(2024, 2, 1), "werkstatt", 300);
  damage.ServiceItems = {{"brakes", "damage"}};
  model::Entry wear = E(D(2024, 3, 1), "werkstatt", 200);
  wear.ServiceItems = {{"tyres", "wear"}};
  model::Entry age = E(D(2024, 4, 1), "werkstatt", 120);
  age.ServiceItems = {{"oil", "age"}};
  auto car = Analyze("a", {E(D(2023, 5, 1), "buy", 9000), damage, wear, age, E(D(2024, 5, 1), "upgrade", 80),
                           E(D(2024, 6, 1), "other", -50), E(D(2024, 7, 1), "fuel", 70)},
                     now_);
  auto years = getYearlyBreakdown(car, now_);
  // The purchase in 2023 is no operating cost and opens no year, which leaves 2024 and the running
  // year.
  ASSERT_EQ(years.size(), 2u);
  EXPECT_EQ(years[0].Year, 2024);
  // Damage 300 and wear 200 add up to 500, while the visit tagged age stays with the workshop
  // costs. The fuel entry of 70 shows up in none of the four sums.
  EXPECT_DOUBLE_EQ(years[0].Repair, 500);
  EXPECT_DOUBLE_EQ(years[0].Werkstatt, 120);
  EXPECT_DOUBLE_EQ(years[0].Upgrade, 80);
  EXPECT_DOUBLE_EQ(years[0].Other, -50);
  EXPECT_EQ(years[1].Year, 2025);  // the running year of an active vehicle
  EXPECT_DOUBLE_EQ(years[1].Werkstatt + years[1].Repair + years[1].Upgrade + years[1].Other, 0);

  Json opt = Json::parse(buildCostBreakdownConfig(de_, car, now_));
  EXPECT_EQ(opt["xAxis"]["data"], Json::parse("[2024,2025]"));
  EXPECT_EQ(opt["legend"]["data"], Json::parse(R"j(["Werkstatt","Reparatur","Umbau/Invest","Sonstiges"])j"));
  EXPECT_EQ(opt["series"][1]["data"], Json::parse("[500,0]"));
  EXPECT_EQ(opt["series"][3]["itemStyle"]["color"], "var(--clr-asset)");

  auto sold = Analyze("s", {E(D(2023, 5, 1), "buy", 9000), E(D(2024, 5, 1), "sell", 5000)}, now_);
  // Buying and selling are not operating costs, and a sold vehicle gets no running year, so no row
  // is left.
  EXPECT_TRUE(getYearlyBreakdown(sold, now_).empty());
  html::Writer w;
  ASSERT_TRUE(CostBreakdownChart(w, de_, sold));
  EXPECT_EQ(w.Str(), "");

  // An active vehicle without operating entries has its running year of zeros, but the overview
  // draws no chart of it.
  auto idle = Analyze("i", {E(D(2023, 5, 1), "buy", 9000), E(D(2024, 7, 1), "fuel", 70)}, now_);
  EXPECT_EQ(getYearlyBreakdown(idle, now_).size(), 1u);
  html::Writer empty;
  ASSERT_TRUE(CostBreakdownChart(empty, de_, idle));
  EXPECT_EQ(empty.Str(), "");
  html::Writer drawn;
  ASSERT_TRUE(CostBreakdownChart(drawn, de_, car));
  EXPECT_THAT(drawn.Str(), HasSubstr(" data-config=\"{&#34;"));
}

TEST_F(ChartTest, CostPerKmTimeline) {
  auto single = Analyze("a", {E(D(2024, 1, 1), "werkstatt", 100, 5000)}, now_);
  EXPECT_EQ(buildCostPerKmConfig(de_, single, now_), "{}");
  html::Writer w;
  ASSERT_TRUE(CostPerKmChart(w, de_, single));
  // Unlike the yearly chart, which writes nothing at all, this one still writes its element around
  // an empty option.
  EXPECT_THAT(w.Str(), HasSubstr("data-config=\"{}\""));
  // Bought and sold: one point, so no line to draw.
  auto one = Analyze("o", {E(D(2024, 1, 1), "buy", 10000, 10000), E(D(2024, 6, 1), "sell", 8000, 12000)}, now_);
  EXPECT_EQ(getCostPerKmTimeline(one, now_).size(), 1u);
  html::Writer w1;
  ASSERT_TRUE(CostPerKmChart(w1, de_, one));
  EXPECT_THAT(w1.Str(), HasSubstr("data-config=\"{}\""));

  model::Car car;
  car.ID = "b";
  // Lies beyond the last entry's 13000 km, which is what adds the point for today.
  car.CurrentKm = 14000;
  auto a = AnalyzeCarWithParams(car,
                                {E(D(2024, 1, 1), "buy", 10000, 10000), E(D(2024, 2, 1), "werkstatt", 125, 10000),
                                 E(D(2024, 3, 1), "werkstatt", 375, 12000), E(D(2024, 4, 1), "fuel", 60, 13000)},
                                {}, AnalysisParams{}, {}, now_);
  auto pts = getCostPerKmTimeline(a, now_);
  ASSERT_EQ(pts.size(), 3u);  // no point at the start odometer, one for today
  EXPECT_EQ(pts[0].Date, "2024-03-01");
  // The 125 spent at the start odometer makes no point of its own but still counts: 10000 + 125 +
  // 375 = 10500, over 12000 - 10000 = 2000 km.
  EXPECT_DOUBLE_EQ(pts[0].VehiclePerKm, 10500.0 / 2000);
  EXPECT_EQ(pts[1].Km, 13000);
  EXPECT_EQ(pts[2].Date, "2025-08-15");
  EXPECT_EQ(pts[2].Km, 14000);
  EXPECT_DOUBLE_EQ(pts[2].VehiclePerKm, 10500.0 / 4000);
  Json opt = Json::parse(buildCostPerKmConfig(de_, a, now_));
  // 10500 / 4000 is 2.625, carried as 2.63 after rounding the half away from zero.
  EXPECT_EQ(opt["series"][0]["data"][2], 2.63);
  EXPECT_EQ(opt["yAxis"]["name"], "CHF/km");
  EXPECT_EQ(opt["legend"]["data"], Json::parse(R"j(["Fahrzeug","Fixkosten","Energie"])j"));
}

// Sets only the year and the clock; each test then fills the months it needs. Month indexes start
// at zero, so 2 is March.
CockpitView TrendView(int year, model::Time now) {
  CockpitView v;
  v.Year = year;
  v.Now = now;
  return v;
}

TEST_F(ChartTest, TrendOfAPastYear) {
  CockpitView v = TrendView(2024, now_);
  v.Rollup.Monthly[2] = 1000;
  v.Rollup.MonthlyKm[4] = 500;  // kilometres without cost
  v.Rollup.MonthlyKm[2] = 3;
  Json opt = Json::parse(buildCockpitTrendConfig(de_, v));
  EXPECT_EQ(opt["xAxis"]["data"],
            Json::parse(R"j(["Jan","Feb","Mär","Apr","Mai","Jun","Jul","Aug","Sep","Okt","Nov","Dez"])j"));
  EXPECT_EQ(opt["legend"]["data"], Json::parse(R"j(["Kosten (CHF)","Ø Kosten / km"])j"));
  ASSERT_EQ(opt["series"].size(), 3u);
  EXPECT_EQ(opt["series"][0]["data"], Json::parse("[0,0,1000,0,0,0,0,0,0,0,0,0]"));
  // A finished year has no months left to project, yet the projection series stays in place with
  // twelve nulls, which keeps the per-kilometre line at index 2.
  EXPECT_EQ(opt["series"][1]["data"], Json(std::vector<std::nullptr_t>(12, nullptr)));
  // 1000 over 3 km gives 333.33. Kilometres without cost give 0, but a month without kilometres
  // gives null, since there is nothing to divide by.
  EXPECT_EQ(opt["series"][2]["data"][2], 333.33);
  EXPECT_EQ(opt["series"][2]["data"][4], 0);
  EXPECT_TRUE(opt["series"][2]["data"][3].is_null());
  EXPECT_EQ(opt["yAxis"][1]["name"], "CHF/km");
}

TEST_F(ChartTest, TrendOfTheRunningYear) {
  CockpitView jan = TrendView(2025, model::LocalMidnight(2025, 1, 20));
  jan.Rollup.Monthly[0] = 300;
  jan.Prev.Monthly[5] = 80;
  jan.Prev.Monthly[6] = -10;
  Json opt = Json::parse(buildCockpitTrendConfig(de_, jan));
  // Figures for the previous year put its bars in front, which moves the current year to index 1
  // and the projection to index 2.
  ASSERT_EQ(opt["series"].size(), 4u);
  EXPECT_EQ(opt["series"][0]["name"], "2024");
  EXPECT_EQ(opt["series"][0]["barGap"], "-100%");
  // A month with a negative sum, here -10, becomes a gap instead of a bar below the axis.
  EXPECT_TRUE(opt["series"][0]["data"][6].is_null());
  EXPECT_EQ(opt["legend"]["data"][2], "2024");
  EXPECT_EQ(opt["series"][1]["data"][0], 300);
  EXPECT_TRUE(opt["series"][1]["data"][1].is_null());
  // One month with 300 projects 300 for the months ahead; January itself has its real bar and so
  // no projected one.
  EXPECT_EQ(opt["series"][2]["data"][11], 300);
  EXPECT_TRUE(opt["series"][2]["data"][0].is_null());

  jan.Rollup.Monthly[0] = 0;
  opt = Json::parse(buildCockpitTrendConfig(de_, jan));
  // With no cost so far there is nothing to project from, so every month is null.
  for (const Json& x : opt["series"][2]["data"]) EXPECT_TRUE(x.is_null());

  CockpitView dec = TrendView(2025, model::LocalMidnight(2025, 12, 5));
  dec.Rollup.Monthly[11] = 40;
  opt = Json::parse(buildCockpitTrendConfig(de_, dec));
  // In December no month lies ahead. This view has no figures for the previous year, so the
  // current year is back at index 0 and the projection at index 1.
  for (const Json& x : opt["series"][1]["data"]) EXPECT_TRUE(x.is_null());
  EXPECT_EQ(opt["series"][0]["data"][11], 40);
}

}  // namespace
}  // namespace kamvoral::tco::pages
