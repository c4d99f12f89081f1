/*
 * Checks the sell-price estimate, its helpers and the cost breakdown against results worked out by
 * hand. Degressive builds a car that qualifies for depreciation, and the tests change only the
 * fields they are about. AtAge turns an age into an instant, so results don't depend on the clock.
 * With kParams a new price of 40000 falls to 32000 after one year, the starting point of many
 * expected values.
 */
#include "internal/model/value.h"

#include <cmath>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::model {
namespace {

using namespace std::chrono_literals;

// Ages count from 1 January of this year; the test with a future model year relies on 2030 lying
// after the instants used.
constexpr int kModelYear = 2020;

// The instant at which a vehicle of kModelYear is exactly `years` old.
Time AtAge(double years) {
  // The year of 8766 hours has to match the one in vehicleAgeYears, or the ages would drift.
  // AtAge(1) is therefore 365.25 days after 1 January 2020, which is 31 December 2020, 06:00.
  return Time(Date::FromCivil(kModelYear, 1, 1)) +
         std::chrono::duration_cast<Time::Micros>(std::chrono::duration<double, std::ratio<3600>>(8766 * years));
}

// Sets the three fields the degressive path requires. CurrentKm is left alone, so the mileage step
// stays out unless a test sets it.
Car Degressive(const char* drivetrain = "benzin") {
  Car car;
  car.Drivetrain = drivetrain;
  car.ModelYear = kModelYear;
  car.NewPrice = 40000;
  car.DepreciationMethod = "degressive";
  return car;
}

// For electric drives the factor turns these rates into 0.25 and 0.125.
const DepreciationParams kParams{.Year1Drop = 0.2, .AnnualRate = 0.1, .EVFactor = 1.25};

TEST(ShareOfTest, ATotalThatIsNoFiniteNumberHasNoShares) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_DOUBLE_EQ(ShareOf(25, 100), 0.25);
  EXPECT_EQ(ShareOf(5, 0), 0);
  // A finite negative total gives 0, while -inf below gives NaN, because finiteness is tested
  // before the sign.
  EXPECT_EQ(ShareOf(5, -10), 0);
  // Amounts are unbounded: a sum of 1e308 and 1e308 is +∞, and +∞ beside −∞ is NaN. A finite
  // part of either is no share of it either.
  for (double whole : {inf, -inf, nan, 1e308 + 1e308}) {
    EXPECT_TRUE(std::isnan(ShareOf(20000, whole))) << whole;
    EXPECT_TRUE(std::isnan(ShareOf(inf, whole))) << whole;
  }
}

TEST(EstimateSellPriceTest, ManualWinsWhenAboveZero) {
  Car car = Degressive();
  car.EstimatedSellPrice = 50000;  // above the purchase price: stays as entered
  // The purchase price of 30000 would cap a computed estimate, but the manual price returns before
  // the cap.
  auto est = EstimateSellPrice(car, 30000, {}, AtAge(2), kParams);
  EXPECT_EQ(est.Source, "manual");
  EXPECT_TRUE(est.IsManual);
  EXPECT_TRUE(est.HasValue);
  EXPECT_EQ(est.Value, 50000);
  EXPECT_FALSE(est.CappedAtBuyPrice);

  car.EstimatedSellPrice = 0;  // ignored: the degressive estimate applies
  // A purchase price of 0 switches the cap off, which leaves the plain 40000 × 0.8.
  est = EstimateSellPrice(car, 0, {}, AtAge(1), kParams);
  EXPECT_EQ(est.Source, "degressive");
  EXPECT_FALSE(est.IsManual);
  EXPECT_NEAR(est.Value, 32000, 1e-6);
}

TEST(EstimateSellPriceTest, Collector) {
  Car car = Degressive();
  car.IsCollectorVehicle = true;
  car.NewPrice.reset();
  auto est = EstimateSellPrice(car, 20000, {}, AtAge(10), kParams);
  EXPECT_EQ(est.Source, "collector");
  EXPECT_TRUE(est.HasValue);
  EXPECT_EQ(est.Value, 20000);

  car.NewPrice = 45000;  // the larger of the two prices
  EXPECT_EQ(EstimateSellPrice(car, 20000, {}, AtAge(10), kParams).Value, 45000);

  // With neither price known the larger of the two is 0, so the collector path returns without
  // falling through to depreciation.
  car.NewPrice.reset();
  est = EstimateSellPrice(car, 0, {}, AtAge(10), kParams);
  EXPECT_FALSE(est.HasValue);
  EXPECT_EQ(est.Source, "");
}

// Each car misses exactly one of the conditions for depreciation. The purchase price of 30000 must
// not step in as a substitute value.
TEST(EstimateSellPriceTest, NoEstimateWithoutMethodPriceOrYear) {
  Car manual = Degressive();
  manual.DepreciationMethod = "manual";
  Car no_price = Degressive();
  no_price.NewPrice.reset();
  Car no_year = Degressive();
  no_year.ModelYear = 0;
  for (const Car& car : {manual, no_price, no_year}) {
    auto est = EstimateSellPrice(car, 30000, {}, AtAge(2), kParams);
    EXPECT_FALSE(est.HasValue);
    EXPECT_EQ(est.Value, 0);
    EXPECT_EQ(est.Source, "");
  }
}

TEST(EstimateSellPriceTest, DegressiveWorkedExamples) {
  struct Case {
    const char* name;
    const char* drivetrain;
    double age;
    DepreciationParams params;
    double want;
  };
  // At age 2 the factor 1.25 gives 40000 × 0.75 × 0.875 = 26250. With factor 5 the first rate
  // would be 1 and is held at 0.9, while the second reaches only 0.5, so 2000 is left.
  for (const Case& c : {
           Case{"age 1, y1 0.2", "benzin", 1, kParams, 32000},
           Case{"age 3, a 0.1", "benzin", 3, kParams, 40000 * 0.8 * 0.81},  // 25920
           Case{"half a year accrues half the drop", "benzin", 0.5, kParams, 36000},
           Case{"EV factor 1.25: 0.25 and 0.125", "elektro", 2, kParams, 40000 * 0.75 * 0.875},
           Case{"EV factor 5: limited to 0.9, and 0.5", "phev", 2, {0.2, 0.1, 5}, 40000 * 0.1 * 0.5},
           Case{"EV factor 1 leaves the rates", "elektro", 2, {0.2, 0.1, 1}, 40000 * 0.8 * 0.9},
           Case{"combustion ignores the factor", "benzin", 2, {0.2, 0.1, 5}, 40000 * 0.8 * 0.9},
       }) {
    auto est = EstimateSellPrice(Degressive(c.drivetrain), 0, {}, AtAge(c.age), c.params);
    EXPECT_EQ(est.Source, "degressive") << c.name;
    EXPECT_NEAR(est.Value, c.want, 1e-6) << c.name;
    EXPECT_FALSE(est.MileageApplied) << c.name;
  }
  EXPECT_NEAR(40000 * 0.8 * 0.81, 25920, 1e-9);
}

TEST(EstimateSellPriceTest, MileageAdjustment) {
  struct Case {
    std::int64_t km;
    double gap, adj;
  };
  const double base = 40000 * 0.8 * 0.9;  // age 2
  // Age 2 expects 30000 km. At 60000 km the adjustment just reaches -0.5; at 90000 km it would be
  // -1 and is held there. An odometer of 0 counts as a reading and earns +0.5, unlike an absent
  // one.
  for (const Case& c : {Case{60000, 100, -0.5}, Case{90000, 200, -0.5}, Case{0, -100, 0.5}, Case{36000, 20, -0.1}}) {
    Car car = Degressive();
    car.CurrentKm = c.km;
    auto est = EstimateSellPrice(car, 0, {}, AtAge(2), kParams);
    EXPECT_TRUE(est.MileageApplied) << c.km;
    EXPECT_NEAR(est.MileageGapPct, c.gap, 1e-9) << c.km;
    EXPECT_NEAR(est.MileageAdjPct, c.adj, 1e-9) << c.km;
    EXPECT_NEAR(est.Value, base * (1 + c.adj), 1e-6) << c.km;
  }
}

TEST(EstimateSellPriceTest, FutureModelYearKeepsNewPriceWithoutMileage) {
  Car car = Degressive();
  // The negative age is raised to 0, so the whole new price remains. Expected mileage is then 0 as
  // well, and the mileage step is skipped instead of dividing by it.
  car.ModelYear = 2030;
  car.CurrentKm = 50000;
  auto est = EstimateSellPrice(car, 0, {}, AtAge(2), kParams);
  EXPECT_EQ(est.Value, 40000);
  EXPECT_FALSE(est.MileageApplied);
  EXPECT_EQ(vehicleAgeYears(2030, AtAge(2)), 0);
}

TEST(EstimateSellPriceTest, BatteryAdjustmentFromLatestReading) {
  Car car = Degressive("elektro");
  std::vector<BatteryReading> readings = {
      {.ID = "old", .Date = Date::FromCivil(2023, 1, 1), .SohPct = 80},
      {.ID = "first", .Date = Date::FromCivil(2024, 6, 1), .SohPct = 95},
      {.ID = "same-day", .Date = Date::FromCivil(2024, 6, 1), .SohPct = 70},  // equal date: the earlier wins
  };
  // Age 5 expects 100 - 0.02 × 5 × 100 = 90. The chosen reading of 95 is 5 points above, and 0.35
  // × 5 / 100 = 0.0175. Picking the reading of 70 would give -0.07 instead.
  auto est = EstimateSellPrice(car, 0, readings, AtAge(5), kParams);
  EXPECT_TRUE(est.SohApplied);
  EXPECT_NEAR(est.SohGapPct, 5, 1e-9);  // expected 90 % at age 5
  EXPECT_NEAR(est.SohAdjPct, 0.0175, 1e-12);
  // One year at the first rate and four at the second, both already raised by the EV factor.
  const double base = 40000 * 0.75 * std::pow(0.875, 4);
  EXPECT_NEAR(est.Value, base * 1.0175, 1e-6);

  // An electric drive alone is not enough: without readings the health step leaves no trace.
  auto phev = EstimateSellPrice(Degressive("phev"), 0, {}, AtAge(5), kParams);
  EXPECT_FALSE(phev.SohApplied);
  // A combustion car ignores readings.
  EXPECT_FALSE(EstimateSellPrice(Degressive("diesel"), 0, readings, AtAge(5), kParams).SohApplied);
}

TEST(EstimateSellPriceTest, CapAfterAdjustmentsThenFloor) {
  Car car = Degressive();
  car.CurrentKm = 0;  // +50 %: 28800 × 1.5 = 43200
  auto est = EstimateSellPrice(car, 30000, {}, AtAge(2), kParams);
  EXPECT_TRUE(est.CappedAtBuyPrice);
  EXPECT_EQ(est.Value, 30000);

  Car ev = Degressive("elektro");
  // Age 2 expects 96, so the gap is -496 and the adjustment -1.736. The factor 1 - 1.736 is
  // negative, and the floor brings the result to 0 without touching the cap flag.
  std::vector<BatteryReading> absurd = {{.Date = Date::FromCivil(2022, 1, 1), .SohPct = -400}};
  est = EstimateSellPrice(ev, 30000, absurd, AtAge(2), kParams);
  EXPECT_TRUE(est.SohApplied);
  EXPECT_EQ(est.Value, 0);
  EXPECT_FALSE(est.CappedAtBuyPrice);
}

TEST(ResidualFractionTest, Phases) {
  EXPECT_EQ(residualFraction(0.2, 0.1, -1), 1);
  EXPECT_EQ(residualFraction(0.2, 0.1, 0), 1);
  // A quarter of the first-year drop: 1 - 0.25 × 0.2.
  EXPECT_DOUBLE_EQ(residualFraction(0.2, 0.1, 0.25), 0.95);
  // The two formulas meet here: the linear part ends at 0.8, and the power is 1 at exponent 0.
  EXPECT_DOUBLE_EQ(residualFraction(0.2, 0.1, 1), 0.8);
  EXPECT_DOUBLE_EQ(residualFraction(0.2, 0.1, 2.5), 0.8 * std::pow(0.9, 1.5));
}

TEST(LatestReadingTest, EmptyAndOrder) {
  EXPECT_FALSE(latestReading({}).has_value());
  // The expected reading stands in the middle, so neither taking the first nor the last element
  // would pass. "c" has the same date and must not replace "b".
  auto r = latestReading({{.ID = "a", .Date = Date::FromCivil(2024, 1, 1)},
                          {.ID = "b", .Date = Date::FromCivil(2024, 3, 1)},
                          {.ID = "c", .Date = Date::FromCivil(2024, 3, 1)},
                          {.ID = "d", .Date = Date::FromCivil(2023, 3, 1)}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->ID, "b");
}

// Compares amounts with a tolerance because buckets are sums of doubles.
MATCHER_P2(Bucket, category, amount, "") { return arg.Category == category && std::abs(arg.Amount - amount) < 1e-9; }

TEST(CostBreakdownTest, PositionsSplitTheirEntry) {
  // The position without a kind falls back to the category of its entry, so 200 goes to werkstatt
  // and the 500 itself is not added.
  std::vector<Entry> entries = {
      {.Category = "werkstatt", .Amount = 500, .Positions = {{.Amount = 300, .Kind = "tires"}, {.Amount = 200}}},
  };
  EXPECT_THAT(CostBreakdown(entries, {}, {}), ::testing::ElementsAre(Bucket("tires", 300), Bucket("werkstatt", 200)));
}

TEST(CostBreakdownTest, AllSourcesLargestFirst) {
  std::vector<Entry> entries = {
      {.Category = "buy", .Amount = 30000},
      {.Category = "sell", .Amount = 12000},
      {.Category = "fuel", .Amount = 80},  // counted through the energy totals only
      // Positions without kinds: the entry's whole amount.
      {.Category = "werkstatt", .Amount = 650, .Positions = {{.Amount = 400}, {.Amount = 250}}},
      // Kinds present: non-positive positions are ignored, legacy kinds keep their own name.
      {.Category = "werkstatt",
       .Amount = 999,
       .Positions = {{.Amount = 150, .Kind = "service"}, {.Amount = -50, .Kind = "tires"}, {.Amount = 0, .Kind = "fee"}}},
      {.Category = "cleaning", .Amount = 40},
      {.Category = "cleaning", .Amount = -40},  // a refund cancels the category out
      {.Category = "", .Amount = 70},            // no category, no bucket
  };
  CategoryTotals energy = {{"fuel", 2400}, {"electricity", 0}};
  CategoryTotals fixed = {{"insurance", 1100}, {"tax", 400}};
  // Fuel shows 2400, not 2480, and electricity at 0 has no row. The 999 of the second workshop
  // entry is gone: only its 150 for service counts, and werkstatt keeps the 650 of the first.
  EXPECT_THAT(CostBreakdown(entries, energy, fixed),
              ::testing::ElementsAre(Bucket("fuel", 2400), Bucket("insurance", 1100), Bucket("werkstatt", 650),
                                     Bucket("tax", 400), Bucket("service", 150)));
}

}  // namespace
}  // namespace kamvoral::model
