/*
 * Checks the yearly rollup and its helpers on small vehicles whose sums can be worked out on
 * paper. The time zone matters: entry days are stored as 00:00 UTC, whereas months are cut at
 * local midnight, so the hours at a month's edge depend on the zone in force. The fixture is
 * Zurich's, and the rounding test switches to UTC to put month ends on stored days.
 */
#include "features/tco/pages/cockpit_rollup.h"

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

class RollupTest : public testing::ZurichTest {
 protected:
  // Long after every year the tests roll up, so no window is cut short by it.
  model::Time later_ = model::LocalMidnight(2030, 1, 1);
};

TEST_F(RollupTest, PurchaseAndSaleAreNoCost) {
  auto car = Analyze("a", {E(D(2024, 1, 10), "buy", 40000, 0), E(D(2024, 3, 1), "werkstatt", 700, 100),
                           E(D(2024, 9, 1), "sell", 15000, 200)},
                     later_);
  CockpitRollup r = cockpitRollup({&car, 1}, 2024, later_);
  EXPECT_DOUBLE_EQ(r.Total, 700);
  EXPECT_DOUBLE_EQ(r.Monthly[2], 700);
  // The keys must be absent, not just 0, since Add creates a category on first use.
  EXPECT_FALSE(r.ByCategory.contains("buy"));
  EXPECT_FALSE(r.ByCategory.contains("sell"));
}

TEST_F(RollupTest, OperatingEntriesByPositionsOrWhole) {
  model::Entry split = E(D(2024, 5, 3), "werkstatt", 500);
  split.Positions = {{"a", 300, "tires"}, {"b", 250, "werkstatt"}, {"c", -50, "tires"}};
  model::Entry plain = E(D(2024, 6, 3), "cleaning", 500);
  plain.Positions = {{"a", 200, ""}, {"b", 300, ""}};
  model::Entry mixed = E(D(2024, 7, 3), "upgrade", 90);
  mixed.Positions = {{"a", 40, ""}, {"b", 60, "fee"}};

  CockpitRollup r;
  r.Year = 2024;
  addOperatingEntry(r, 4, split);
  addOperatingEntry(r, 5, plain);
  addOperatingEntry(r, 6, mixed);
  addOperatingEntry(r, 7, E(D(2024, 8, 1), "other", -200));
  addOperatingEntry(r, 8, E(D(2024, 9, 1), "", 80));  // no category: nothing

  // Positions decide once one has a kind: 300 + 250 = 550 with -50 skipped, although the entry
  // says 500. Without kinds the whole 500 counts. In the mixed entry the 40 without a kind falls
  // back to upgrade, so 40 + 60 = 100 replaces 90.
  EXPECT_DOUBLE_EQ(r.Monthly[4], 550);
  EXPECT_DOUBLE_EQ(r.Monthly[5], 500);
  EXPECT_DOUBLE_EQ(r.Monthly[6], 100);
  EXPECT_DOUBLE_EQ(r.Monthly[7], -200);
  EXPECT_DOUBLE_EQ(r.Monthly[8], 0);
  EXPECT_EQ(r.ByCategory, (model::CategoryTotals{
                              {"cleaning", 500}, {"fee", 60}, {"other", -200}, {"tires", 300}, {"upgrade", 40},
                              {"werkstatt", 250}}));
}

TEST_F(RollupTest, EnergyFillOnTheLastDayOfAMonth) {
  auto car = Analyze("a", {E(D(2024, 3, 31), "electricity", 30, 0)}, later_);
  CockpitRollup r = cockpitRollup({&car, 1}, 2024, later_);
  // The fill lands in March by its date, with nothing carried into April.
  EXPECT_DOUBLE_EQ(r.Monthly[2], 30);
  EXPECT_DOUBLE_EQ(r.Monthly[3], 0);
  EXPECT_DOUBLE_EQ(r.ByCategory.at("electricity"), 30);
}

TEST_F(RollupTest, GapSpreadsAcrossTheTurnOfTheYear) {
  model::EnergyGap gap;
  gap.FromDate = model::LocalMidnight(2024, 12, 20);
  gap.ToDate = model::LocalMidnight(2025, 1, 10);
  gap.Cost = 210;
  CarAnalysis car;
  // The vehicle has no entries, so its ownership window is empty; gaps count regardless of it.
  car.EnergyStreams.push_back({"fuel", "L", 0, 210, 210, 0, {gap}});

  CockpitRollup r24 = cockpitRollup({&car, 1}, 2024, later_);
  CockpitRollup r25 = cockpitRollup({&car, 1}, 2025, later_);
  // The gap runs 21 days, 12 in December and 9 in January: 210 · 12/21 = 120 and 210 · 9/21 = 90.
  EXPECT_NEAR(r24.Monthly[11], 120, 1e-9);
  EXPECT_NEAR(r24.Total, 120, 1e-9);
  EXPECT_NEAR(r25.Monthly[0], 90, 1e-9);
  EXPECT_NEAR(r25.ByCategory.at("fuel"), 90, 1e-9);

  model::EnergyGap empty = gap;
  // A gap of no length returns before the division by its duration.
  empty.ToDate = empty.FromDate;
  CockpitRollup none;
  none.Year = 2024;
  spreadGap(none, "fuel", empty);
  EXPECT_TRUE(none.ByCategory.empty());
}

TEST_F(RollupTest, ChargesCountOverMonthAndOwnership) {
  // Bought on 16 June: the stored day is 00:00 UTC, 02:00 in Zurich.
  auto car = Analyze("a", {E(D(2024, 6, 16), "buy", 20000, 0)}, later_, {Charge("insurance", 50, "month")});
  CockpitRollup r = cockpitRollup({&car, 1}, 2024, later_);
  for (int m = 0; m < 5; ++m) EXPECT_EQ(r.Monthly[m], 0) << m;
  // 14 days of 24 h plus 22 h, as 1 July starts at 22:00 UTC on 30 June. 50 a month is 600 a year,
  // spread over 8766 h (365.25 days), which gives about 24.50 for June.
  const double june_hours = model::HoursBetween(D(2024, 6, 16), model::LocalMidnight(2024, 7, 1));
  EXPECT_DOUBLE_EQ(june_hours, 358);
  EXPECT_NEAR(r.Monthly[5], 600 * june_hours / 8766, 1e-9);
  // A whole 31-day month of summer time.
  EXPECT_NEAR(r.Monthly[6], 600 * 744.0 / 8766, 1e-9);
  EXPECT_NEAR(r.ByCategory.at("insurance"), r.Total, 1e-9);
}

TEST_F(RollupTest, AnUnsoldVehicleStopsAtNow) {
  const model::Time now = model::LocalMidnight(2024, 5, 15);
  auto car = Analyze("a", {E(D(2023, 1, 1), "buy", 20000, 1000), E(D(2024, 5, 1), "werkstatt", 100, 3000)}, now,
                     {Charge("tax", 8766, "year")});
  CockpitRollup r = cockpitRollup({&car, 1}, 2024, now);
  // 8766 a year is 1 per hour, so May holds 100 from the entry plus 14 · 24 = 336 up to now.
  EXPECT_GT(r.Monthly[4], 100);
  EXPECT_GT(r.MonthlyKm[3], 0);
  for (int m = 5; m < 12; ++m) {
    EXPECT_EQ(r.Monthly[m], 0) << m;
    EXPECT_EQ(r.MonthlyKm[m], 0) << m;
  }
}

TEST_F(RollupTest, KilometresRoundAndNeverGoBack) {
  // Readings at the ends of March: 1000.5 interpolated and 1500; April falls to 1300.
  const model::Time a = monthStart(2024, 3), b = monthStart(2024, 4), c = monthStart(2024, 5);
  // The points lie equally far before and after `a`, which puts it half-way whatever the length of
  // March.
  std::vector<kmPoint> pts{{a - (b - a), 1000}, {a + (b - a), 1001}};
  EXPECT_DOUBLE_EQ(interpKm(pts, a), 1000.5);
  EXPECT_DOUBLE_EQ(interpKm({}, a), 0);
  EXPECT_DOUBLE_EQ(interpKm(pts, a - 1000h), 1000);
  EXPECT_DOUBLE_EQ(interpKm(pts, c + 1000h), 1001);
  EXPECT_DOUBLE_EQ(interpKm({{a, 5}, {a, 9}}, a), 5);

  CarAnalysis car;
  car.Entries = {E(D(2024, 2, 20), "other", 0, 12000), E(D(2024, 3, 20), "other", 0, 12500),
                 E(D(2024, 4, 20), "other", 0, 11800)};
  car.KmEnd = 11800;
  car.SellIndex = 2;  // window ends at the last reading
  CockpitRollup r = cockpitRollup({&car, 1}, 2024, later_);
  // The reading goes from about 12172 on 1 March to 12231 on 1 April, despite the fall after the
  // 20th. April ends about 431 lower and counts 0, so it takes nothing off Km.
  EXPECT_GT(r.MonthlyKm[2], 0);
  EXPECT_EQ(r.MonthlyKm[3], 0);
  EXPECT_EQ(r.Km, r.MonthlyKm[1] + r.MonthlyKm[2]);
}

TEST_F(RollupTest, RoundsHalfAKilometreAway) {
  testing::ScopedTZ utc("UTC");  // month ends on the stored days
  // 1000.5 on 1 March (half-way between two readings) and 1500 on 1 April: 499.5 km, shown 500.
  auto car = Analyze("a", {E(D(2024, 2, 29), "other", 0, 1000), E(D(2024, 3, 2), "other", 0, 1001),
                           E(D(2024, 4, 1), "other", 0, 1500)},
                     later_);
  CockpitRollup r = cockpitRollup({&car, 1}, 2024, later_);
  // February holds 0.5 km, rounded to 1; the two months give 501 for an odometer that rose by 500,
  // because each is rounded alone.
  EXPECT_EQ(r.MonthlyKm[2], 500);
  EXPECT_EQ(r.MonthlyKm[1], 1);
}

TEST_F(RollupTest, VehicleWithoutEntriesDrivesNothing) {
  CarAnalysis car;
  car.KmEnd = 5000;
  // The lone point is the end reading; a distance needs two, so the 5000 isn't taken for one.
  EXPECT_EQ(odometerPoints(later_, car).size(), 1u);
  EXPECT_EQ(cockpitRollup({&car, 1}, 2024, later_).Km, 0);
}

TEST_F(RollupTest, BucketsAndYear) {
  auto b = bucketsFromMap({{"fuel", 120}, {"tax", 0}, {"other", -5}, {"insurance", 300}});
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].Category, "insurance");
  EXPECT_EQ(b[1].Category, "fuel");
  EXPECT_TRUE(bucketsFromMap({}).empty());

  const model::Time now = model::LocalMidnight(2026, 3, 1);
  EXPECT_EQ(cockpitYear(0, now), 2026);
  EXPECT_EQ(cockpitYear(-4, now), 2026);
  EXPECT_EQ(cockpitYear(2023, now), 2023);
}

}  // namespace
}  // namespace kamvoral::tco::pages
