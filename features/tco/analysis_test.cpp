/*
 * Runs small handmade journals through the vehicle analysis and compares the figures with values
 * worked out by hand. Small builders supply entries, charges and a petrol car, and the cases share
 * one set of parameters and one fixed current time, so changing either shifts expected numbers in
 * many tests. The first test follows a sold car through the whole calculation; the later ones vary
 * one rule at a time, such as the ownership window, the end odometer or the resale value. The
 * inflation factor and the year count are also tested directly.
 */
#include "features/tco/analysis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::tco {
namespace {

using model::Date;
using model::Entry;
using model::Time;

Date D(int y, int m, int d) { return Date::FromCivil(y, m, d); }

// Sets only what the sums, the window and the odometer need. The entry carries no service tag, so
// a workshop entry built here does not count as a repair until it passes through Tagged.
Entry E(std::string category, Date date, double amount, std::int64_t km) {
  Entry e;
  e.Category = std::move(category);
  e.Date = date;
  e.Amount = amount;
  e.Km = km;
  return e;
}

// Works on a copy, so the entry passed in stays untagged. The reason decides whether a workshop
// entry counts as a repair.
Entry Tagged(Entry e, std::string reason) {
  e.ServiceItems.push_back(model::ServiceItemTag{.Item = "oil_change", .Reason = std::move(reason)});
  return e;
}

// The amount is per period, not per year, once another period is given: 10 with "week" comes to
// 520 a year.
model::RecurringCharge YearlyCharge(std::string category, double amount, std::string period = "year") {
  model::RecurringCharge c;
  c.Category = std::move(category);
  c.Amount = amount;
  c.Period = std::move(period);
  return c;
}

// A petrol car whose rated fuel over 60 000 km comes to exactly 9 000.
model::Car Petrol() {
  model::Car car;
  car.ID = "car-1";
  car.Drivetrain = "benzin";
  // 60 000 km / 100 × 7.5 l × 2.0 per litre = 9 000. The car has no estimated selling price, so a
  // test that needs a resale value sets one itself.
  car.FuelConsumptionL100km = 7.5;
  car.FuelPricePerL = 2.0;
  return car;
}

// The default energy prices stay 0, which means none, so estimated fuel is priced from the car's
// own figure.
const AnalysisParams kParams{
    .Depreciation = {.Year1Drop = 0.2, .AnnualRate = 0.1, .EVFactor = 1.25},
    .ImputedRate = 0.03,
    .InflationAdjust = true,
};

// Ends the window of every unsold car here. Passing it explicitly keeps the expected years and
// days independent of the day the tests run.
const Time kNow = Time(D(2026, 6, 1));

TEST(AnalyzeCarTest, WholeAnalysisOfASoldCar) {
  std::vector<Entry> entries = {
      E("sell", D(2024, 1, 1), 15000, 70000),  // given out of order: the analysis sorts
      Tagged(E("werkstatt", D(2022, 5, 10), 800, 40000), "wear"),
      E("buy", D(2020, 1, 1), 30000, 10000),
  };
  std::vector<model::RecurringCharge> charges = {YearlyCharge("insurance", 1200)};
  CarAnalysis a = AnalyzeCarWithParams(Petrol(), entries, charges, kParams, {}, kNow);

  ASSERT_EQ(a.Entries.size(), 3u);
  EXPECT_EQ(a.Entries.front().Category, "buy");
  EXPECT_EQ(entries.front().Category, "sell") << "the caller's list is left as it was";
  ASSERT_NE(a.BuyEntry(), nullptr);
  ASSERT_NE(a.SellEntry(), nullptr);
  EXPECT_EQ(a.BuyEntry()->Date, D(2020, 1, 1));
  EXPECT_TRUE(a.IsSold);

  EXPECT_DOUBLE_EQ(a.BuyPrice, 30000);
  EXPECT_DOUBLE_EQ(a.SellPrice, 15000);
  EXPECT_DOUBLE_EQ(a.WorkshopTotal, 800);
  EXPECT_DOUBLE_EQ(a.WorkshopRepairTotal, 800);
  // 30 000 bought − 15 000 sold + 800 workshop. The repair total is a part of the workshop total
  // and is not added again.
  EXPECT_DOUBLE_EQ(a.VehicleCostTotal, 15800);
  EXPECT_EQ(a.KmStart, 10000);
  EXPECT_EQ(a.KmEnd, 70000);
  EXPECT_EQ(a.KmDriven, 60000);
  // 1461 days are 35 064 hours, and 35 064 / 8766 is exactly 4. Windows with one leap day in four
  // years give such round numbers.
  EXPECT_DOUBLE_EQ(a.YearsHeld, 4.0);
  EXPECT_EQ(a.DaysHeld, 1461);
  // 1 200 a year over 4 years.
  EXPECT_DOUBLE_EQ(a.FixedCostsTotal, 4800);
  EXPECT_DOUBLE_EQ(a.FixedByCategory.at("insurance"), 4800);
  // 4 800 fixed + 15 800 vehicle cost. The 9 000 of fuel is left out here and enters only the
  // per-kilometre totals.
  EXPECT_DOUBLE_EQ(a.TotalCost, 20600);
  EXPECT_NEAR(a.FuelCost, 9000, 1e-9);
  // Half of 15 000 + 30 000 is 22 500; at 3 % over 4 years that makes 2 700. A sold car uses its
  // sale price as the end value.
  EXPECT_DOUBLE_EQ(a.ImputedCapitalCost, 2700);

  // 20 600 / 60 000 km; with 0.15 of fuel per kilometre this becomes the 0.493333 below.
  EXPECT_NEAR(a.CostPerKm, 0.343333, 1e-6);
  EXPECT_NEAR(a.VehicleCostPerKm, 0.263333, 1e-6);
  EXPECT_NEAR(a.FixedCostPerKm, 0.08, 1e-12);
  EXPECT_NEAR(a.FuelCostPerKm, 0.15, 1e-12);
  EXPECT_NEAR(a.TotalPerKm, 0.493333, 1e-6);
  EXPECT_NEAR(a.ImputedCapitalCostPerKm, 0.045, 1e-12);
  EXPECT_NEAR(a.CostPerDay, 14.0999, 1e-4);
  EXPECT_NEAR(a.ImputedCapitalCostPerDay, 1.84805, 1e-5);

  EXPECT_EQ(a.InflationMidYear, 2022);
  // The product of the years after 2022: 1.021 × 1.011 × 1.003 and the default 1.015 for 2026.
  EXPECT_NEAR(a.InflationFactor, 1.050858, 1e-6);
  EXPECT_NEAR(a.AdjCostPerKm, 0.360794, 1e-6);
  EXPECT_NEAR(a.AdjTotalPerKm, 0.518423, 1e-6);
  EXPECT_NEAR(a.AdjImputedCapitalCostPerKm, 0.0472886, 1e-7);
  // The adjusted cost plus the adjusted imputed interest: 0.360794 + 0.0472886.
  EXPECT_NEAR(a.AdjCostPerKmEconomic, 0.408083, 1e-6);
  EXPECT_NEAR(a.AdjTotalPerKmEconomic, 0.565712, 1e-6);

  // Left for the read model and the rankings.
  EXPECT_TRUE(a.ChargeMix.empty());
  EXPECT_FALSE(a.BookletAudit.has_value());
  EXPECT_EQ(a.ViewerRole, "");
  EXPECT_EQ(a.Rank, 0);
}

TEST(AnalyzeCarTest, CopiesStayValid) {
  CarAnalysis copy;
  {
    CarAnalysis a = AnalyzeCarWithParams(Petrol(), {E("buy", D(2020, 1, 1), 30000, 0)}, {}, kParams, {}, kNow);
    // The original and its entries are gone when the block ends, so BuyEntry() must find the
    // purchase in the copy's own list.
    copy = a;
  }
  ASSERT_NE(copy.BuyEntry(), nullptr);
  EXPECT_EQ(copy.BuyEntry()->Amount, 30000);
}

TEST(AnalyzeCarTest, VehicleWithoutEntries) {
  model::Car car = Petrol();
  // Without entries the window starts and ends at kNow. Distance and days are 0, so the divisions
  // are skipped and the figures keep their initial 0.
  CarAnalysis a = AnalyzeCarWithParams(car, {}, {}, kParams, {}, kNow);
  EXPECT_EQ(a.KmStart, 0);
  EXPECT_EQ(a.KmEnd, 0);
  EXPECT_EQ(a.DaysHeld, 0);
  EXPECT_DOUBLE_EQ(a.YearsHeld, 0);
  EXPECT_EQ(a.CostPerKm, 0);
  EXPECT_EQ(a.CostPerDay, 0);
  EXPECT_EQ(a.TotalPerKm, 0);
  EXPECT_EQ(a.InflationMidYear, 2026);
  EXPECT_EQ(a.InflationFactor, 1);

  car.CurrentKm = 12000;
  EXPECT_EQ(AnalyzeCarWithParams(car, {}, {}, kParams, {}, kNow).KmEnd, 12000);
}

TEST(AnalyzeCarTest, WithoutPurchaseTheWindowStartsAtTheFirstEntry) {
  model::Car car = Petrol();
  car.EstimatedSellPrice = 10000;
  // The newer entry is given first; after sorting, the fee of June 2025 opens the window.
  CarAnalysis a = AnalyzeCarWithParams(
      car, {E("werkstatt", D(2026, 1, 1), 500, 30000), E("fee", D(2025, 6, 1), 100, 20000)}, {},
      kParams, {}, kNow);
  EXPECT_EQ(a.BuyEntry(), nullptr);
  // Only a purchase sets the start odometer. The first entry's 20 000 km is not used in its place.
  EXPECT_EQ(a.KmStart, 0);
  EXPECT_EQ(a.KmEnd, 30000) << "last entry's odometer";
  EXPECT_EQ(a.BuyPrice, 0);
  // The difference counts microseconds, 3.6e9 to the hour. These 365 days are 8760 hours, slightly
  // less than a year of 8766.
  double years = (Time(D(2026, 6, 1)) - Time(D(2025, 6, 1))).count() / 3.6e9 / 8766;
  EXPECT_DOUBLE_EQ(a.YearsHeld, years);
  // Only the end value, halved.
  EXPECT_NEAR(a.ImputedCapitalCost, 0.5 * 10000 * 0.03 * years, 1e-9);
}

// km 0 is an entry without an odometer reading: without a sale or a current reading the vehicle
// ends at the last entry that has one, so a later receipt without km leaves the distance alone.
TEST(AnalyzeCarTest, TheEndOdometerIsTheLastEntryThatReadIt) {
  const Entry buy = E("buy", D(2024, 1, 10), 20000, 10);
  const Entry fill = E("fuel", D(2025, 3, 1), 80, 14950);
  // The latest entry of the journal, with no odometer reading. Taking simply the last entry would
  // put the end at km 0.
  const Entry wiper = E("werkstatt", D(2025, 4, 2), 35, 0);
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::optional<std::int64_t> current_km;
    std::int64_t end;
  } cases[] = {
      {"a receipt without km after the last fill", {buy, fill, wiper}, std::nullopt, 14950},
      {"two of them, one on the fill's day", {buy, fill, wiper, E("fee", D(2025, 3, 1), 5, 0)}, std::nullopt, 14950},
      {"the last entry reads the odometer", {buy, wiper, fill}, std::nullopt, 14950},
      {"only the purchase reads it", {buy, wiper}, std::nullopt, 10},
      {"no entry reads it", {E("buy", D(2024, 1, 10), 20000, 0), wiper}, std::nullopt, 0},
      {"a current reading comes first", {buy, fill, wiper}, 16000, 16000},
      {"a sale without km keeps its rule", {buy, fill, E("sell", D(2025, 3, 5), 9000, 0), wiper}, std::nullopt, 0},
  };
  // In the row with two entries on one day their order after sorting is not fixed, but the search
  // skips km 0 and finds the fill either way. In the sale row the end is 0 and the start 10, so
  // the distance of −10 is raised to 0.
  for (const Case& c : cases) {
    model::Car car = Petrol();
    car.CurrentKm = c.current_km;
    CarAnalysis a = AnalyzeCarWithParams(car, c.entries, {}, kParams, {}, kNow);
    EXPECT_EQ(a.KmEnd, c.end) << c.name;
    EXPECT_EQ(a.KmDriven, std::max<std::int64_t>(0, c.end - a.KmStart)) << c.name;
    if (a.KmDriven > 0) {
      EXPECT_GT(a.CostPerKm, 0) << c.name;
    }
  }
}

TEST(AnalyzeCarTest, FurtherPurchasesAddToThePrice) {
  // Every purchase adds to the price, 20 000 + 1 000, but only the earliest by date sets the start
  // odometer, although it is given second.
  CarAnalysis a = AnalyzeCarWithParams(
      Petrol(), {E("buy", D(2021, 3, 1), 1000, 9000), E("buy", D(2020, 1, 1), 20000, 5000)}, {},
      kParams, {}, kNow);
  EXPECT_DOUBLE_EQ(a.BuyPrice, 21000);
  EXPECT_EQ(a.KmStart, 5000);
  EXPECT_EQ(a.BuyEntry()->Date, D(2020, 1, 1));
}

TEST(AnalyzeCarTest, SaleBeforePurchase) {
  // The window runs backwards by a year and the odometer by 10 000 km. Both are raised to 0, so
  // nothing that depends on time or distance accrues.
  CarAnalysis a = AnalyzeCarWithParams(
      Petrol(), {E("buy", D(2022, 1, 1), 20000, 50000), E("sell", D(2021, 1, 1), 15000, 40000)},
      {YearlyCharge("tax", 500)}, kParams, {}, kNow);
  EXPECT_EQ(a.DaysHeld, 0);
  EXPECT_EQ(a.YearsHeld, 0);
  EXPECT_EQ(a.ImputedCapitalCost, 0);
  EXPECT_EQ(a.CostPerDay, 0);
  EXPECT_EQ(a.KmDriven, 0);
  EXPECT_EQ(a.CostPerKm, 0);
  EXPECT_DOUBLE_EQ(a.VehicleCostTotal, 5000) << "the sums still count";
  EXPECT_EQ(a.FixedByCategory.count("tax"), 1u) << "present even at 0";
  EXPECT_EQ(a.FixedCostsTotal, 0);
}

TEST(AnalyzeCarTest, NetVehicleCostOfAnUnsoldCar) {
  model::Car car = Petrol();
  car.FuelConsumptionL100km = 0;  // no energy in the figures
  std::vector<Entry> entries = {E("buy", D(2022, 6, 1), 30000, 10000)};
  car.CurrentKm = 30000;

  car.EstimatedSellPrice = 18000;
  CarAnalysis est = AnalyzeCarWithParams(car, entries, {}, kParams, {}, kNow);
  EXPECT_TRUE(est.SellEstimate.HasValue);
  // 12 000 over 20 000 km is 0.6 per kilometre: the estimate counts as if the car had been sold
  // for it.
  EXPECT_DOUBLE_EQ(est.VehicleCostPerKm, (30000.0 - 18000) / 20000);
  EXPECT_DOUBLE_EQ(est.TotalCost, 30000) << "the estimate is not deducted from the total";
  EXPECT_NEAR(est.ImputedCapitalCost, 0.5 * (18000 + 30000) * 0.03 * est.YearsHeld, 1e-9);

  car.EstimatedSellPrice.reset();  // manual method without estimate: no value
  CarAnalysis none = AnalyzeCarWithParams(car, entries, {}, kParams, {}, kNow);
  EXPECT_FALSE(none.SellEstimate.HasValue);
  EXPECT_DOUBLE_EQ(none.VehicleCostPerKm, 30000.0 / 20000);
  // Without an estimate the purchase price also serves as the end value, so the average capital is
  // the full 30 000.
  EXPECT_NEAR(none.ImputedCapitalCost, 30000 * 0.03 * none.YearsHeld, 1e-9);
}

TEST(AnalyzeCarTest, SoldCarStillGetsAnEstimate) {
  model::Car car = Petrol();
  // Far above the purchase price, so that any use of it in the sold car's figures would show at
  // once.
  car.EstimatedSellPrice = 99999;
  CarAnalysis a = AnalyzeCarWithParams(
      car, {E("buy", D(2020, 1, 1), 30000, 0), E("sell", D(2024, 1, 1), 15000, 60000)}, {}, kParams, {}, kNow);
  EXPECT_TRUE(a.SellEstimate.HasValue);
  EXPECT_DOUBLE_EQ(a.VehicleCostPerKm, 15000.0 / 60000) << "a sold car's net cost ignores the estimate";
  EXPECT_DOUBLE_EQ(a.ImputedCapitalCost, 0.5 * 45000 * 0.03 * 4);
}

TEST(AnalyzeCarTest, WorkshopRepairFlavour) {
  struct Case {
    const char* reason;
    double repair;
  } cases[] = {{"wear", 800}, {"damage", 800}, {"preventive", 0}, {"", 0}};
  for (const auto& c : cases) {
    Entry e = E("werkstatt", D(2023, 1, 1), 800, 1000);
    if (*c.reason) e = Tagged(e, c.reason);
    CarAnalysis a = AnalyzeCarWithParams(Petrol(), {e, E("upgrade", D(2023, 2, 1), 300, 1100)}, {}, kParams, {}, kNow);
    EXPECT_DOUBLE_EQ(a.WorkshopTotal, 800) << c.reason;
    EXPECT_DOUBLE_EQ(a.WorkshopRepairTotal, c.repair) << c.reason;
    EXPECT_DOUBLE_EQ(a.UpgradeTotal, 300);
    EXPECT_DOUBLE_EQ(a.VehicleCostTotal, 1100);
  }
}

TEST(AnalyzeCarTest, CostPerDayLeavesOutEnergyAndValue) {
  model::Car car = Petrol();
  car.EstimatedSellPrice = 5000;
  // The 90 for fuel would raise the cost per day if energy were included; the estimate of 5 000
  // would lower it.
  Entry fill = E("fuel", D(2021, 1, 1), 90, 1000);
  CarAnalysis a = AnalyzeCarWithParams(
      car, {E("buy", D(2020, 1, 1), 10000, 0), fill, E("sell", D(2021, 1, 1), 4000, 2000)},
      {YearlyCharge("tax", 366)}, kParams, {}, kNow);
  // 2020 is a leap year. Its 8784 hours are a little more than one year of 8766, so the charge is
  // multiplied by YearsHeld rather than by 1.
  EXPECT_EQ(a.DaysHeld, 366);
  EXPECT_DOUBLE_EQ(a.CostPerDay, (10000.0 - 4000 + 366 * a.YearsHeld) / 366);
  EXPECT_GT(a.FuelCost, 0);
}

TEST(AnalyzeCarTest, ChargePeriods) {
  // Both prices are 0 and the window is exactly 4 years, so each charge comes to four times its
  // yearly amount.
  std::vector<Entry> entries = {E("buy", D(2020, 1, 1), 0, 0), E("sell", D(2024, 1, 1), 0, 100)};
  struct Case {
    const char* period;
    // The yearly amount for a charge of 10. An unknown period such as "fortnight" counts as a
    // year.
    double per_year;
  } cases[] = {{"week", 520}, {"month", 120}, {"quarter", 40}, {"year", 10}, {"fortnight", 10}};
  for (const auto& c : cases) {
    CarAnalysis a = AnalyzeCarWithParams(Petrol(), entries, {YearlyCharge("other", 10, c.period)}, kParams, {}, kNow);
    EXPECT_DOUBLE_EQ(a.FixedCostsTotal, c.per_year * 4) << c.period;
  }
}

TEST(AnalyzeCarTest, InflationSwitchedOff) {
  AnalysisParams off = kParams;
  off.InflationAdjust = false;
  CarAnalysis a = AnalyzeCarWithParams(
      Petrol(), {E("buy", D(2020, 1, 1), 30000, 10000), E("sell", D(2024, 1, 1), 15000, 70000)}, {}, off, {}, kNow);
  // The middle year is still reported; only the factor stays at 1. Multiplying by 1 changes
  // nothing, so the comparisons below can be exact.
  EXPECT_EQ(a.InflationMidYear, 2022);
  EXPECT_EQ(a.InflationFactor, 1);
  EXPECT_EQ(a.AdjCostPerKm, a.CostPerKm);
  EXPECT_EQ(a.AdjTotalPerKm, a.TotalPerKm);
  EXPECT_EQ(a.AdjVehicleCostPerKm, a.VehicleCostPerKm);
  EXPECT_EQ(a.AdjCostPerKmEconomic, a.CostPerKm + a.ImputedCapitalCostPerKm);
}

TEST(InflationTest, Factors) {
  // The years 2024, 2025 and 2026; the middle year itself does not count.
  EXPECT_NEAR(InflationFactorFrom(2023), 1.011 * 1.003 * 1.015, 1e-12);
  EXPECT_NEAR(InflationFactorFrom(2023), 1.02924, 1e-5);
  EXPECT_EQ(InflationFactorFrom(2026), 1);
  EXPECT_EQ(InflationFactorFrom(2030), 1);
  EXPECT_NEAR(InflationFactorFrom(2025), 1.015, 1e-12) << "2026 counts the default rate";

  // 1997: 1998 and 1999 at the default rate, every table year, then 2026.
  double want = 1.015 * 1.015;
  // The table runs from 2000 to 2025 without a gap, so one pass over it stands for the 26 yearly
  // steps.
  for (const auto& [year, rate] : annualInflationRates()) want *= 1 + rate;
  want *= 1.015;
  EXPECT_NEAR(InflationFactorFrom(1997), want, 1e-12);
  EXPECT_EQ(annualInflationRates().size(), 26u);
  // Listing 2026 in the table would replace the default rate and change nearly every expected
  // factor here.
  EXPECT_EQ(annualInflationRates().count(2026), 0u);

  // A window from 1996 to 1999 has the middle year 1997.
  CarAnalysis a = AnalyzeCarWithParams(
      Petrol(), {E("buy", D(1996, 3, 1), 1, 0), E("sell", D(1999, 3, 1), 1, 10)}, {}, kParams, {}, kNow);
  // 3995 / 2 in whole numbers drops the half year.
  EXPECT_EQ(a.InflationMidYear, 1997);
  EXPECT_NEAR(a.InflationFactor, want, 1e-12);
}

TEST(YearsBetweenTest, NeverNegative) {
  EXPECT_DOUBLE_EQ(yearsBetween(D(2020, 1, 1), D(2024, 1, 1)), 4.0);
  // Reversed dates give 0 rather than −4.
  EXPECT_EQ(yearsBetween(D(2024, 1, 1), D(2020, 1, 1)), 0);
}

}  // namespace
}  // namespace kamvoral::tco
