/*
 * Checks the weekly curves against values that can be counted by hand. A charge of 8766 a year
 * serves as a ruler, since a year counts as 8766 h and each hour held then costs 1. Two tests
 * switch from Zurich to UTC, so that entry days and grid instants share the same midnight.
 */
#include "features/tco/pages/cockpit_series.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/pages/cockpit_testing.h"

namespace kamvoral::tco::pages {
namespace {

using namespace std::chrono_literals;
using testing::Analyze;
using testing::Charge;
using testing::D;
using testing::E;

class SeriesTest : public testing::ZurichTest {
 protected:
};

TEST_F(SeriesTest, GridOfWeeksEndingAtNowOrTheYearsEnd) {
  auto car = Analyze("a", {E(D(2022, 1, 1), "buy", 1000, 0)}, model::LocalMidnight(2030, 1, 1));
  const std::vector<CarAnalysis> cars{car};
  const model::Time y23 = model::LocalMidnight(2023, 1, 1);

  EXPECT_TRUE(cockpitSeries(cars, 2024, y23 + 100h).empty());             // still to come
  // The stop falls on the first weekly instant, so the grid would hold the stop alone, too little
  // for a curve.
  EXPECT_TRUE(cockpitSeries(cars, 2023, y23 + 7 * 24h).empty());          // first week
  EXPECT_EQ(cockpitSeries(cars, 2023, y23 + 7 * 24h + 1s).size(), 2u);    // one week and now
  EXPECT_EQ(cockpitSeries(cars, 2023, y23 + 99 * 24h + 5h).size(), 15u);  // 14 weeks and now
  // 52 · 7 = 364 days, so the last weekly instant lies a day before the year's end, which is the
  // 53rd point.
  EXPECT_EQ(cockpitSeries(cars, 2023, model::LocalMidnight(2030, 1, 1)).size(), 53u);
}

TEST_F(SeriesTest, ChargesBuildUpHourByHourAndCapitalNeverCounts) {
  const model::Time later = model::LocalMidnight(2030, 1, 1);
  auto car = Analyze("a", {E(D(2022, 6, 1), "buy", 30000, 0), E(D(2023, 11, 2), "sell", 12000, 0)}, later,
                     {Charge("tax", 8766, "year")});
  std::vector<SeriesPoint> s = cockpitSeries({car}, 2023, later);
  ASSERT_EQ(s.size(), 53u);
  EXPECT_NEAR(s[0].Cost, 168, 1e-6);
  EXPECT_NEAR(s[1].Cost, 336, 1e-6);
  // Flat after the sale on 2 November (00:00 UTC).
  const double held = model::HoursBetween(model::LocalMidnight(2023, 1, 1), D(2023, 11, 2));
  EXPECT_NEAR(s.back().Cost, held, 1e-6);
  // Index 50 is 24 December, well past the sale, and the sale's 12000 isn't in it.
  EXPECT_NEAR(s[50].Cost, held, 1e-6);
}

TEST_F(SeriesTest, EntryAtAGridInstantCountsThere) {
  testing::ScopedTZ utc("UTC");
  const model::Time later = model::LocalMidnight(2030, 1, 1);
  // Grid instants of 2023 in UTC: 8 January, 15 January, …
  auto car = Analyze("a", {E(D(2023, 1, 8), "werkstatt", 100, 0), E(D(2023, 1, 9), "fuel", 50, 0)}, later);
  std::vector<SeriesPoint> s = cockpitSeries({car}, 2023, later);
  // The bound is inclusive. Under Zurich time the first instant would be 7 January 23:00 UTC, an
  // hour before this entry.
  EXPECT_DOUBLE_EQ(s[0].Cost, 100);
  EXPECT_DOUBLE_EQ(s[1].Cost, 150);
}

TEST_F(SeriesTest, LateBuyCountsEntriesButNotChargesBeforeIt) {
  const model::Time later = model::LocalMidnight(2030, 1, 1);
  auto car = Analyze("a", {E(D(2023, 2, 1), "other", 40, 0), E(D(2023, 7, 1), "buy", 9000, 0)}, later,
                     {Charge("tax", 8766, "year")});
  std::vector<SeriesPoint> s = cockpitSeries({car}, 2023, later);
  // Week 25 ends on 25 June: only the entry of February.
  EXPECT_DOUBLE_EQ(s[24].Cost, 40);
  // 27 weeks reach 9 July, so charges since the purchase on 1 July now add to the 40.
  EXPECT_GT(s[26].Cost, 40);
}

TEST_F(SeriesTest, KilometresNeverFallBack) {
  testing::ScopedTZ utc("UTC");
  const model::Time later = model::LocalMidnight(2030, 1, 1);
  auto car = Analyze("a", {E(D(2023, 3, 1), "other", 0, 10000), E(D(2023, 4, 1), "other", 0, 9900),
                           E(D(2023, 5, 1), "other", 0, 11000)},
                     later);
  std::vector<SeriesPoint> s = cockpitSeries({car}, 2023, later);
  // 2 April (week 13): the reading is back at about 9935, below the start of 10000.
  EXPECT_DOUBLE_EQ(s[12].Km, 0);
  // 30 April (week 17): just below 11000.
  EXPECT_NEAR(s[16].Km, 1000 - 1100.0 / 30, 1e-6);
  // Without a purchase the base is the first reading, so the curve ends at 11000 - 10000.
  EXPECT_DOUBLE_EQ(s.back().Km, 1000);
}

TEST_F(SeriesTest, FutureEntriesOfTheRunningYearAreNotInAnyPoint) {
  const model::Time now = model::LocalMidnight(2023, 6, 1);
  auto car = Analyze("a", {E(D(2023, 1, 1), "buy", 9000, 0), E(D(2023, 9, 1), "werkstatt", 500, 0)}, now);
  std::vector<SeriesPoint> s = cockpitSeries({car}, 2023, now);
  // The grid ends at now, so the September entry isn't reached, and the purchase is capital.
  EXPECT_DOUBLE_EQ(s.back().Cost, 0);
}

}  // namespace
}  // namespace kamvoral::tco::pages
