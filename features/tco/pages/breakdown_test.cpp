/*
 * Checks the cost split against a vehicle whose figures can be worked out by hand, then the text
 * helpers and the yearly charges. The split tests start from the same sample and change only the
 * fields their case is about, so altering the sample shifts expected numbers in several tests.
 * Computed fractions are compared with a small tolerance, while clamped or untouched values are
 * compared exactly.
 */
#include "features/tco/pages/breakdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/ui/testing.h"

namespace kamvoral::tco::pages {
namespace {

using ui::testing::Ctx;

// A vehicle bought for 30'000, estimated at 18'000 after 40'000 km in four years, with 2'000 of
// upgrades, prices raised by 10 % for inflation and energy that cost less than nothing per km
// (a negative energy segment, as refunds can leave it).
CarAnalysis Worked() {
  CarAnalysis a;
  a.BuyPrice = 30000;
  a.SellEstimate.HasValue = true;
  a.SellEstimate.Value = 18000;
  a.KmDriven = 40000;
  a.YearsHeld = 4;
  a.UpgradeTotal = 2000;
  a.InflationFactor = 1.1;
  // The next three are running totals, each including the one before. Of this 0.5, depreciation
  // takes 0.33 and upgrades 0.055, leaving 0.115 for upkeep; fixed costs add 0.1 and energy takes
  // 0.05 away.
  a.AdjVehicleCostPerKm = 0.5;
  a.AdjCostPerKm = 0.6;
  a.AdjTotalPerKm = 0.55;
  a.AdjImputedCapitalCostPerKm = 0.04;
  return a;
}

TEST(CostBreakdown, WorkedExample) {
  Breakdown b = costBreakdown(defaultBreakdownOpts(), Worked());
  // The default options leave capital out, so five of the six segments appear.
  ASSERT_EQ(b.Segs.size(), 5u);
  const char* keys[] = {"depreciation", "upkeep", "invest", "fixed", "energy"};
  const double vals[] = {0.33, 0.115, 0.055, 0.1, -0.05};
  // Percent of the positive sum 0.6; the negative energy gets 0.
  const double pcts[] = {55, 0.115 / 0.6 * 100, 0.055 / 0.6 * 100, 0.1 / 0.6 * 100, 0};
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(b.Segs[i].Key, keys[i]);
    EXPECT_NEAR(b.Segs[i].Val, vals[i], 1e-12) << keys[i];
    EXPECT_NEAR(b.Segs[i].Pct, pcts[i], 1e-9) << keys[i];
  }
  // The negative energy counts in the total, 0.6 - 0.05, although it has no share in the
  // percentages.
  EXPECT_NEAR(b.Total, 0.55, 1e-12);
  EXPECT_NEAR(b.Monthly, 10000 * 0.55 / 12, 1e-9);

  breakdownOpts with_capital;
  with_capital.Capital = true;
  // Only capital was changed from the defaults, so its 0.04 comes on top of the 0.55.
  EXPECT_NEAR(costBreakdown(with_capital, Worked()).Total, 0.59, 1e-12);
}

TEST(CostBreakdown, OnlyDepreciationAndUpkeepAreClamped) {
  CarAnalysis sold_high = Worked();
  sold_high.IsSold = true;
  sold_high.SellPrice = 35000;  // above the purchase price
  Breakdown b = costBreakdown(defaultBreakdownOpts(), sold_high);
  EXPECT_EQ(b.Segs[0].Val, 0);
  // The gain from the sale is dropped, not moved into upkeep: 0.5 - 0 - 0.055 = 0.445.
  EXPECT_NEAR(b.Segs[1].Val, 0.5 - 0.055, 1e-12);

  CarAnalysis cheap = Worked();
  cheap.AdjVehicleCostPerKm = 0.2;  // below depreciation + invest
  cheap.AdjCostPerKm = 0.1;         // fixed −0.1 stays negative
  b = costBreakdown(defaultBreakdownOpts(), cheap);
  // Depreciation and invest already make 0.385, more than the 0.2 of vehicle cost, so the
  // remainder would be negative and is cut to 0.
  EXPECT_EQ(b.Segs[1].Val, 0);
  EXPECT_NEAR(b.Segs[3].Val, -0.1, 1e-12);
  EXPECT_EQ(b.Segs[3].Pct, 0);
  // Energy is now 0.55 - 0.1 = 0.45, so the positive sum is 0.33 + 0.055 + 0.45 = 0.835. The
  // shares must reach 100 although the fixed segment is negative.
  double pct = 0;
  for (const auto& s : b.Segs) pct += s.Pct;
  EXPECT_NEAR(pct, 100, 1e-9);

  CarAnalysis no_estimate = Worked();
  no_estimate.SellEstimate.Value = -5;  // not positive: the value at sale is 0
  // The full price is lost: 30000 / 40000 * 1.1 = 0.825.
  EXPECT_NEAR(costBreakdown(defaultBreakdownOpts(), no_estimate).Segs[0].Val, 30000.0 / 40000 * 1.1, 1e-12);
}

TEST(CostBreakdown, NoKilometresAndNoSegments) {
  CarAnalysis parked = Worked();
  parked.KmDriven = 0;
  Breakdown b = costBreakdown(defaultBreakdownOpts(), parked);
  EXPECT_EQ(b.Segs[0].Val, 0);
  EXPECT_EQ(b.Segs[2].Val, 0);
  // Nothing is subtracted from the vehicle cost without a distance, so upkeep equals it exactly
  // and no tolerance is needed.
  EXPECT_EQ(b.Segs[1].Val, 0.5);
  // The years held are still 4 here; the missing distance alone keeps the monthly figure at 0.
  EXPECT_EQ(b.Monthly, 0);

  breakdownOpts none{false, false, false, false, false, false};
  b = costBreakdown(none, Worked());
  EXPECT_TRUE(b.Segs.empty());
  EXPECT_EQ(b.Total, 0);
  EXPECT_EQ(b.Monthly, 0);

  ViewOpts only_energy;
  for (const auto& t : comparisonToggles) only_energy.Toggles[std::string(t.Signal)] = t.Key == "energy";
  // Toggles are stored by signal name, not by segment key. With energy alone the total is
  // negative, and it reaches the ranking unclamped.
  EXPECT_NEAR(ComparisonTotalPerKm(only_energy, Worked()), -0.05, 1e-12);
}

TEST(PageHelpers, TextsAndLabels) {
  auto de = Ctx("de");
  auto en = Ctx("en");
  auto fr = Ctx("fr");
  EXPECT_EQ(cssWidth(12.5), "width:12.50%");
  EXPECT_EQ(formatCHF(de, 0, 1234.5), "1'235");
  EXPECT_EQ(formatCHF(en, 0, 1234.5), "1,235");
  // Halves round away from zero: 1234.5 gives 1235 above, and -0.5 gives -1 here.
  EXPECT_EQ(formatCHF(de, 0, -0.5), "-1");
  EXPECT_EQ(formatFloat(de, 2, std::nan("")), "\u2013");
  EXPECT_EQ(formatThousands(de, 84200), "84'200");

  ViewOpts two;
  for (const auto& t : comparisonToggles) two.Toggles[std::string(t.Signal)] = t.Key == "depreciation" || t.Key == "energy";
  EXPECT_EQ(comparisonScope(de, two), "Wertverlust + Energie · inflationsbereinigt, Preise 2026");
  // Options without any stored toggle fall back to the defaults, which count as full costs without
  // capital.
  EXPECT_EQ(comparisonScope(de, ViewOpts{}), "Vollkosten · inflationsbereinigt, Preise 2026");
  ViewOpts none;
  for (const auto& t : comparisonToggles) none.Toggles[std::string(t.Signal)] = false;
  EXPECT_EQ(comparisonScope(de, none), "Keine Kostenart · inflationsbereinigt, Preise 2026");
  EXPECT_EQ(comparisonMetricLabel(de, "nope"), "Kosten pro Kilometer");
  EXPECT_EQ(comparisonMetricLabel(de, "km_driven"), "Laufleistung");
  EXPECT_EQ(costBarTitle(de, {{"depreciation", 0.1234, 0}, {"energy", 0.05, 0}}), "Wertverlust 0.123 · Energie 0.050");

  model::SellPriceEstimate e;
  e.SohApplied = true;
  // Gap and adjustment are still 0 here, which pins the boundary: zero belongs to the "über"
  // sentence and shows a plus sign.
  EXPECT_EQ(sohResidualInsight(e), "Batterie über Alterserwartung (+0.0% SoH) → Restwert +0.0% (geschätzt)");
  e.SohGapPct = -4.26;
  e.SohAdjPct = -0.031;
  EXPECT_EQ(sohResidualInsight(e), "Batterie unter Alterserwartung (-4.3% SoH) → Restwert -3.1% (geschätzt)");
  EXPECT_EQ(sohResidualInsight(model::SellPriceEstimate{}), "");
  e.Source = "degressive";
  EXPECT_EQ(sellEstimateMethodLabel(e), "geschätzt");

  model::Car car;
  car.ID = "c'1";
  car.Category = "other";
  car.VehicleGroup = "moto";
  // "other" is a known style without an icon, so the group decides; the unknown "hovercraft" below
  // takes the same path.
  EXPECT_EQ(categoryIcon(car), "motorcycle");
  car.Category = "hovercraft";
  car.VehicleGroup = "car";
  EXPECT_EQ(categoryIcon(car), "car");
  car.Category = "station_wagon";
  EXPECT_EQ(categoryIcon(car), "station-wagon");
  EXPECT_EQ(formatCategory(fr, "suv"), "SUV");
  EXPECT_EQ(formatCategory(de, "hovercraft"), "hovercraft");
  EXPECT_EQ(formatCategory(de, "station_wagon"), "Kombi");
  EXPECT_EQ(vehicleGroupLabel(de, "zeppelin"), "PKW");
  // The apostrophe in the ID must arrive escaped, or it would close the quoted path in the action.
  EXPECT_EQ(primaryToggleAction(car), "@post('/api/cars/c\\u00271/primary')");
  car.IsPrimary = true;
  EXPECT_EQ(primaryToggleAction(car), "@delete('/api/cars/c\\u00271/primary')");
  EXPECT_EQ(primaryToggleTitleKey(car), "fahrzeuge.unset_primary");
  EXPECT_EQ(photoVersion(std::nullopt), "0");
  EXPECT_EQ(photoVersion(model::Time::FromUnixSeconds(1700000000)), "1700000000");
}

TEST(PageHelpers, ChargesActiveNow) {
  model::RecurringCharge quarterly;
  quarterly.Amount = 100;
  quarterly.Period = "quarter";
  model::RecurringCharge ended = quarterly;
  // An end date long past keeps this charge inactive whenever the test runs.
  ended.EndDate = model::Date::FromCivil(2001, 1, 1);
  model::RecurringCharge weekly;
  weekly.Amount = 10;
  weekly.Period = "week";
  // 100 * 4 + 10 * 52; the ended charge adds nothing. Whole numbers of this size are exact in a
  // double, so plain equality works.
  EXPECT_EQ(chargesCurrentAnnual({quarterly, ended, weekly}), 400 + 520);
}

}  // namespace
}  // namespace kamvoral::tco::pages
