/*
 * Checks the view's figures, its choice of a primary vehicle, its reminders and its recent
 * entries, along with the text helpers. Some tests set the fields of a CockpitView by hand to
 * reach one formula; others run Analyze and buildCockpitAt to check the fields as built. Time is
 * passed in as a fixed instant and the zone is pinned by the base class, so results do not hang on
 * the machine's clock.
 */
#include "features/tco/pages/cockpit_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/pages/cockpit_testing.h"
#include "internal/ui/testing.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::tco::pages {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Analyze;
using testing::D;
using testing::E;

class ViewTest : public testing::ZurichTest {
 protected:
  http::Context de_ = ui::testing::Ctx("de");
  http::Context en_ = ui::testing::Ctx("en");
  // The base class sets the zone before this member is computed, so midnight is Zurich's. The
  // instant lies after all entries here, which makes 2024 and 2025 past years.
  model::Time later_ = model::LocalMidnight(2030, 6, 1);
};

TEST_F(ViewTest, CostChangeAgainstTheYearBefore) {
  struct Case {
    double cur;
    double prev;
    std::string text;
    std::string cls;
  } cases[] = {{1100, 1000, "+10.0%", "kpi-delta kpi-delta--bad"},
               {950, 1000, "\u22125.0%", "kpi-delta kpi-delta--good"},
               {1000, 1000, "+0.0%", "kpi-delta kpi-delta--bad"}};
  for (const Case& c : cases) {
    CockpitView v;
    v.Rollup.Total = c.cur;
    v.Prev.Total = c.prev;
    v.HasPrev = true;
    EXPECT_TRUE(v.ShowCostDelta());
    EXPECT_EQ(signedPct(de_, v.CostDeltaPct()), c.text);
    // A fall in cost is good; the comparison is strict, so no change at all is styled as bad.
    EXPECT_EQ(cockpitDeltaClass(v.CostDeltaPct() < 0), c.cls);
  }
  EXPECT_EQ(signedCHFPerKm(de_, -0.0123), "\u22120.012");
  EXPECT_EQ(signedCHFPerKm(de_, 0.5), "+0.500");
}

TEST_F(ViewTest, BuiltFromTheVehicles) {
  auto c1 = Analyze("c1", {E(D(2024, 1, 1), "buy", 40000, 0), E(D(2024, 3, 10), "werkstatt", 1000, 0),
                           E(D(2025, 3, 10), "werkstatt", 1100, 0)},
                    later_);
  const std::vector<CarAnalysis> cars{c1};
  CockpitView v25 = buildCockpitAt(cars, 2025, later_, {});
  EXPECT_DOUBLE_EQ(v25.Rollup.Total, 1100);
  EXPECT_TRUE(v25.HasPrev);
  EXPECT_TRUE(v25.ShowCostDelta());
  EXPECT_NEAR(v25.CostDeltaPct(), 10, 1e-9);
  // Compares addresses: the view refers to the element of cars, not to a copy.
  EXPECT_EQ(v25.Primary, &cars[0]);
  EXPECT_DOUBLE_EQ(v25.PrimaryCur.Total, 1100);
  EXPECT_TRUE(v25.ShowPrimaryCostDelta());
  // 2030 has no entry and comes from the given instant.
  EXPECT_THAT(v25.AvailableYears, ElementsAre(2030, 2025, 2024));
  EXPECT_EQ(v25.Series.size(), 53u);
  ASSERT_EQ(v25.Buckets.size(), 1u);
  EXPECT_EQ(v25.Buckets[0].Category, "werkstatt");

  CockpitView v24 = buildCockpitAt(cars, 2024, later_, {});
  // The purchase of 40000 in the same year is not part of the total.
  EXPECT_DOUBLE_EQ(v24.Rollup.Total, 1000);
  EXPECT_FALSE(v24.HasPrev);
  EXPECT_FALSE(v24.ShowCostDelta());
  EXPECT_FALSE(v24.ShowPrimaryCostDelta());
  // Nothing was recorded in 2023, so the base is 0 and Pct returns 0 instead of dividing.
  EXPECT_EQ(v24.PrimaryCostDeltaPct(), 0);

  // A year with only kilometres before it.
  CockpitView km;
  km.Prev.Km = 800;
  km.HasPrev = true;
  EXPECT_FALSE(km.ShowCostDelta());
  EXPECT_TRUE(km.ShowKmDelta());
}

TEST_F(ViewTest, KilometresProjectedOverTheRunningYear) {
  CockpitView v;
  v.Year = 2025;
  const model::Time start = model::LocalMidnight(2025, 1, 1);
  // A quarter of 365 days is 91.25 days, so 3000 km project to 3000 / 0.25 = 12000.
  v.Now = start + (model::LocalMidnight(2026, 1, 1) - start) / 4;
  v.Rollup.Km = 3000;
  v.Prev.Km = 10000;
  v.HasPrev = true;
  EXPECT_NEAR(v.elapsedFraction(), 0.25, 1e-12);
  EXPECT_EQ(v.ProjectedKm(), 12000);
  EXPECT_TRUE(v.IsKmProjected());
  EXPECT_EQ(v.KmDelta(), 2000);
  EXPECT_EQ(signedKm(de_, v.KmDelta()), "+2'000 km");
  EXPECT_EQ(signedKm(en_, v.KmDelta()), "+2,000 km");
  EXPECT_EQ(signedKm(de_, -1234), "\u22121'234 km");

  v.Year = 2024;  // a past year
  EXPECT_EQ(v.elapsedFraction(), 1);
  EXPECT_EQ(v.ProjectedKm(), 3000);
  EXPECT_FALSE(v.IsKmProjected());
}

TEST_F(ViewTest, PrimaryVehicleChoice) {
  auto car = [&](std::string id, bool sold, bool flagged, std::int64_t rank) {
    std::vector<model::Entry> es{E(D(2024, 1, 1), "buy", 1000, 0)};
    if (sold) es.push_back(E(D(2024, 6, 1), "sell", 500, 0));
    CarAnalysis a = Analyze(id, es, later_);
    // Set after the analysis so that each case fixes flag and rank itself, whatever
    // AnalyzeCarWithParams gave.
    a.Car.IsPrimary = flagged;
    a.Rank = rank;
    return a;
  };
  // In turn: the flag beats list order; a sold vehicle's flag has no effect and the first unsold
  // one follows; rank 1 beats an earlier rank 2; a sold rank 1 is passed over; all sold and an
  // empty list give none.
  struct Case {
    std::vector<CarAnalysis> cars;
    std::string want;  // "" = none
  } cases[] = {
      {{car("a", false, false, 0), car("b", false, true, 0)}, "b"},
      {{car("a", true, true, 0), car("b", false, false, 0), car("c", false, false, 0)}, "b"},
      {{car("a", false, false, 2), car("b", false, false, 1)}, "b"},
      {{car("a", true, false, 1), car("b", false, false, 0)}, "b"},
      {{car("a", true, true, 0), car("b", true, false, 0)}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // The reminder for vehicle a is open in every case, so the empty list checked below comes from
    // the missing primary.
    CockpitView v = buildCockpitAt(c.cars, 2024, later_,
                                   {{"a", "A", "service", "wrench", "Service", "", 3, "soon"}});
    EXPECT_EQ(v.Primary ? v.Primary->Car.ID : "", c.want);
    if (!v.Primary) {
      EXPECT_EQ(v.PrimaryCur.Total, 0);
      EXPECT_TRUE(v.PrimaryCur.ByCategory.empty());
      EXPECT_TRUE(v.PrimaryReminders().empty());
    }
  }
}

TEST_F(ViewTest, OpenRemindersAndTheSoonest) {
  std::vector<Reminder> rs{{"a", "A", "mfk", "alert", "MFK", "", -3, "overdue"},
                           {"a", "A", "service", "wrench", "Öl", "", 40, "ok"},
                           {"b", "B", "service", "wrench", "Bremsen", "", 12, "soon"}};
  auto a = Analyze("a", {E(D(2024, 1, 1), "buy", 1000, 0)}, later_);
  auto b = Analyze("b", {E(D(2024, 1, 1), "buy", 1000, 0)}, later_);
  // The braced list ends with this statement, so Primary must not be read from v afterwards.
  CockpitView v = buildCockpitAt({a, b}, 2024, later_, rs);
  ASSERT_EQ(v.OpenReminders.size(), 2u);
  EXPECT_EQ(v.SoonestDueDays, -3);
  EXPECT_TRUE(v.HasSoonest);

  CockpitView ok = buildCockpitAt({a}, 2024, later_, {rs[1]});
  EXPECT_FALSE(ok.HasSoonest);
  EXPECT_TRUE(ok.OpenReminders.empty());
}

TEST_F(ViewTest, RecentEntriesLeaveOutPurchaseAndSale) {
  auto a = Analyze("a", {E(D(2024, 1, 1), "buy", 1, 0), E(D(2024, 1, 2), "fuel", 1, 0), E(D(2024, 1, 3), "other", 1, 0),
                         E(D(2024, 1, 4), "fuel", 1, 0), E(D(2024, 9, 9), "sell", 1, 0)},
                   later_);
  auto b = Analyze("b", {E(D(2023, 1, 5), "fee", 1, 0), E(D(2024, 1, 6), "tires", 1, 0), E(D(2024, 1, 7), "fee", 1, 0),
                         E(D(2024, 1, 8), "cleaning", 1, 0), E(D(2024, 1, 9), "other", 1, 0)},
                   later_);
  // Without the purchase and the sale eight entries remain; the cut to six drops 2 January 2024
  // and 5 January 2023.
  std::vector<RecentEntry> r = collectRecent({a, b}, 6);
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0].Entry.Date, D(2024, 1, 9));
  EXPECT_EQ(r[0].Car.ID, "b");
  EXPECT_EQ(r[5].Entry.Date, D(2024, 1, 3));
}

TEST_F(ViewTest, PerKmSparkDropsTheFirstTwoPercent) {
  CockpitView v;
  v.Year = 2024;
  v.Now = later_;
  // The floor is 2 % of 1000, so the points at 10 and 20 km fall out.
  v.Series = {{10, 10}, {20, 20}, {30, 21}, {60, 500}, {100, 1000}};
  const std::string svg = v.PerKmSparkSVG();
  // Kept: 30/21, 60/500, 100/1000: three points.
  EXPECT_THAT(svg, HasSubstr("<polyline points=\"2.00,2.00 50.00,"));
  // The last value, 0.1, is the smallest and lies at the bottom edge; the first, about 1.43, lies
  // at the top.
  EXPECT_THAT(svg, HasSubstr(" 98.00,28.00\""));
  v.Series.clear();
  EXPECT_EQ(v.PerKmSparkSVG(), "");
  EXPECT_EQ(v.CostSparkSVG(), "");
}

TEST_F(ViewTest, YearsAndMonthNames) {
  auto a = Analyze("a", {E(D(2019, 4, 1), "other", 1, 0), E(D(2024, 1, 6), "tires", 1, 0)}, later_);
  // 2022 is the year asked for and 2025 the current one; neither has an entry.
  EXPECT_THAT(AvailableYears({a}, 2022, model::LocalMidnight(2025, 5, 1)), ElementsAre(2025, 2024, 2022, 2019));
  EXPECT_EQ(monthLabels(ui::testing::Ctx("fr"))[7], "Août");
  EXPECT_EQ(monthLabels(de_)[2], "Mär");
  EXPECT_EQ(monthLabels(en_)[2], "Mar");
  EXPECT_EQ(monthLabels(ui::testing::Ctx("it"))[0], "Gen");
}

}  // namespace
}  // namespace kamvoral::tco::pages
