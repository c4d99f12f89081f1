/*
 * Checks the orderings and the figure lookup behind them against small hand-made vehicles. The
 * first test pins each key to the field it reads, so the later ones can work through a few keys
 * and look only at order. Those build vehicles with Car, sort or rank them and mostly compare the
 * ids that come back. Figures of 0, negative figures and ties get their own cases, because
 * SortCars, SortCarsAll and RankCarsBy treat them differently.
 */
#include "features/tco/sort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::tco {
namespace {

using ::testing::ElementsAre;

CarAnalysis Car(std::string id, std::int64_t km_driven, double adj_cost_per_km = 0) {
  CarAnalysis a;
  a.Car.ID = std::move(id);
  a.KmDriven = km_driven;
  a.AdjCostPerKm = adj_cost_per_km;
  return a;
}

std::vector<std::string> Ids(const std::vector<CarAnalysis>& cars) {
  std::vector<std::string> ids;
  for (const auto& c : cars) ids.push_back(c.Car.ID);
  return ids;
}

// Each field holds a different number, its key's position plus one, so a key that reads a
// neighbouring field fails and the message names the key.
TEST(SortTest, EveryKeyReadsItsFigure) {
  CarAnalysis a;
  a.AdjCostPerKm = 1;
  a.AdjVehicleCostPerKm = 2;
  a.AdjTotalPerKm = 3;
  a.AdjCostPerKmEconomic = 4;
  a.AdjTotalPerKmEconomic = 5;
  a.CostPerKm = 6;
  a.VehicleCostPerKm = 7;
  a.TotalPerKm = 8;
  a.FuelCostPerKm = 9;
  a.TotalCost = 10;
  a.BuyPrice = 11;
  a.WorkshopTotal = 12;
  a.WorkshopRepairTotal = 13;
  a.CostPerDay = 14;
  a.KmDriven = 15;
  a.YearsHeld = 16;
  a.Entries.push_back(model::Entry{.Date = model::Date::FromCivil(2020, 1, 2), .Category = "buy"});
  // Points at the entry just added, which is where buy_date finds its date.
  a.BuyIndex = 0;
  const char* keys[] = {"adj_cost_per_km", "adj_vehicle_cost_per_km", "adj_total_per_km",
                        "adj_cost_per_km_economic", "adj_total_per_km_economic", "cost_per_km",
                        "vehicle_cost_per_km", "total_per_km", "fuel_cost_per_km", "total_cost",
                        "buy_price", "service_total", "repair_total", "cost_per_day", "km_driven",
                        "years_held"};
  for (int i = 0; i < 16; i++) EXPECT_EQ(SortFigure(a, keys[i]), i + 1) << keys[i];
  EXPECT_EQ(SortFigure(a, "buy_date"), 1577923200);  // 2020-01-02 00:00 UTC
  EXPECT_EQ(SortFigure(CarAnalysis{}, "buy_date"), 0);

  // Unknown keys, the empty key and keys in capitals all mean adj_cost_per_km.
  for (const char* key : {"", "nonsense", "KM_DRIVEN", "Cost_Per_Km"}) EXPECT_EQ(SortFigure(a, key), 1) << key;
}

TEST(SortTest, ZerosLastOnlyInSortCarsAll) {
  std::vector<CarAnalysis> cars = {Car("z1", 0), Car("a", 500), Car("z2", 0), Car("b", 1200)};
  EXPECT_THAT(Ids(SortCarsAll(cars, "km_driven", true)), ElementsAre("b", "a", "z1", "z2"));
  EXPECT_THAT(Ids(SortCarsAll(cars, "km_driven", false)), ElementsAre("a", "b", "z1", "z2"));

  // The two zeros tie and SortCars leaves ties unordered, so the first two ids are compared as a
  // set.
  auto plain = Ids(SortCars(cars, "km_driven", false));
  EXPECT_THAT(std::vector<std::string>(plain.begin(), plain.begin() + 2), ::testing::UnorderedElementsAre("z1", "z2"));
  EXPECT_THAT(std::vector<std::string>(plain.begin() + 2, plain.end()), ElementsAre("a", "b"));
  EXPECT_THAT(Ids(SortCars(cars, "km_driven", true)).front(), "b");
  EXPECT_THAT(Ids(cars), ElementsAre("z1", "a", "z2", "b")) << "the input is not changed";
}

// The empty key reads adj_cost_per_km. Ascending, -0.2 comes first in both sorts; only the exact 0
// moves behind 0.3 in SortCarsAll.
TEST(SortTest, NegativeFiguresAreNotZeros) {
  std::vector<CarAnalysis> cars = {Car("zero", 1, 0), Car("pos", 1, 0.3), Car("neg", 1, -0.2)};
  EXPECT_THAT(Ids(SortCarsAll(cars, "", false)), ElementsAre("neg", "pos", "zero"));
  EXPECT_THAT(Ids(SortCars(cars, "", false)), ElementsAre("neg", "zero", "pos"));
}

// The undated vehicle has the figure 0, smaller than any date after 1970, so it leads the plain
// ascending sort and ends the other.
TEST(SortTest, BuyDateWithoutPurchase) {
  CarAnalysis dated = Car("dated", 1);
  dated.Entries.push_back(model::Entry{.Date = model::Date::FromCivil(2019, 5, 1), .Category = "buy"});
  dated.BuyIndex = 0;
  std::vector<CarAnalysis> cars = {dated, Car("undated", 1)};
  EXPECT_THAT(Ids(SortCars(cars, "buy_date", false)), ElementsAre("undated", "dated"));
  EXPECT_THAT(Ids(SortCarsAll(cars, "buy_date", false)), ElementsAre("dated", "undated"));
}

// The parked vehicle has the smallest figure, 0.1, but no distance, so it must not take rank 1.
TEST(RankTest, RanksOnlyDrivenVehicles) {
  std::vector<CarAnalysis> cars = {Car("dear", 100, 0.9), Car("parked", 0, 0.1), Car("cheap", 100, 0.4)};
  auto ranked = RankCarsBy(cars, "adj_cost_per_km");
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].Car.ID, "cheap");
  EXPECT_EQ(ranked[0].Rank, 1);
  EXPECT_EQ(ranked[1].Car.ID, "dear");
  EXPECT_EQ(ranked[1].Rank, 2);
  for (const auto& c : cars) EXPECT_EQ(c.Rank, 0) << "the input keeps its own rank";

  // Equal figures still get the separate ranks 1 and 2. The ids are left unchecked.
  auto ties = RankCarsBy({Car("x", 5, 0.5), Car("y", 5, 0.5)}, "");
  ASSERT_EQ(ties.size(), 2u);
  EXPECT_EQ(ties[0].Rank, 1);
  EXPECT_EQ(ties[1].Rank, 2);
}

}  // namespace
}  // namespace kamvoral::tco
