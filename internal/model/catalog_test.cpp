/*
 * Pins down the catalogue's contents and order, the filter by class and drivetrain, the starter
 * intervals and the DOT decoding. Keys and Starters turn results into plain strings, so that the
 * tests can compare whole lists or look for single keys. Several expectations are exact lists in
 * order, so adding, moving or retuning an entry means changing the matching list here as well. The
 * tests share no state and can run in any order.
 */
#include "internal/model/catalog.h"

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::model {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Copies the keys in their given order and keeps duplicates, so a comparison of two results also
// compares their order.
std::vector<std::string> Keys(const std::vector<CatalogItem>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.emplace_back(it.Key);
  return out;
}

TEST(CatalogTest, TableAndIndex) {
  auto rows = Catalog();
  ASSERT_EQ(rows.size(), 51u);
  EXPECT_EQ(rows.front().Key, "oil");
  EXPECT_EQ(rows.back().Key, "bkfg");
  std::set<std::string_view> keys;
  for (const auto& row : rows) {
    // insert reports false for a key already seen. Uniqueness matters because the index keeps only
    // the first row of a repeated key.
    EXPECT_TRUE(keys.insert(row.Key).second) << "duplicate " << row.Key;
    // Compares addresses: lookup must return the row in the table itself, not an equal copy.
    EXPECT_EQ(LookupCatalogItem(row.Key), &row);
    EXPECT_THAT((std::set<std::string_view>{"ice", "ev", "all"}), Contains(row.Drivetrain)) << row.Key;
  }

  const CatalogItem* oil = LookupCatalogItem("oil");
  ASSERT_NE(oil, nullptr);
  EXPECT_EQ(oil->Label, "Ölwechsel (inkl. Ölfilter)");
  EXPECT_EQ(oil->DefaultKm, 15000);
  EXPECT_EQ(oil->DefaultMonth, 12);
  EXPECT_EQ(LookupCatalogItem("Oil"), nullptr);  // exact, case-sensitive
  EXPECT_EQ(LookupCatalogItem("unknown"), nullptr);

  const CatalogItem* gas = LookupCatalogItem("gas_inspection");
  ASSERT_NE(gas, nullptr);
  EXPECT_EQ(gas->Label, "Gasprüfung Flüssiggas (ASA §326/329)");
  EXPECT_TRUE(gas->AppliesToClass("rv"));
  EXPECT_TRUE(gas->AppliesToClass("trailer"));
  EXPECT_FALSE(gas->AppliesToClass("car"));
  EXPECT_TRUE(oil->AppliesToClass("boat"));  // class all applies to any class
}

TEST(CatalogTest, ServiceItemsAreTheIntervalRows) {
  // ElementsAre checks order and length too, so a row whose Interval column changes makes this
  // fail.
  EXPECT_THAT(ServiceItems(),
              ElementsAre("oil", "air_filter", "fuel_filter", "spark_plugs", "timing_belt", "aux_belt", "coolant",
                          "transmission_oil", "chain_drive", "battery_coolant", "seasonal_storage", "spring_check",
                          "brake_fluid", "tires", "fork_oil", "battery_12v", "wiper_blades", "cabin_filter",
                          "ac_service", "gas_inspection", "heating_service", "roof_seal", "leisure_battery",
                          "water_winterize", "water_spring", "trailer_lights", "hu_annual", "tacho_cal", "bkfg"));
}

TEST(CatalogForVehicleTest, ElectricCar) {
  auto keys = Keys(CatalogForVehicle("car", "elektro"));
  // reduction_gear_oil has Interval false and is still expected: the vehicle filter looks at class
  // and drivetrain only.
  for (const char* k : {"battery_coolant", "reduction_gear_oil", "cabin_filter", "seasonal_swap", "brake_fluid"}) {
    EXPECT_THAT(keys, Contains(k));
  }
  // Two reasons for absence are mixed here: the first four are combustion rows, while
  // gas_inspection belongs to rv and trailer.
  for (const char* k : {"oil", "spark_plugs", "chain_drive", "aux_belt", "gas_inspection"}) {
    EXPECT_THAT(keys, Not(Contains(k)));
  }
}

TEST(CatalogForVehicleTest, PetrolMotorcycle) {
  auto keys = Keys(CatalogForVehicle("moto", "benzin"));
  // seasonal_swap is a row of class car and reaches the motorcycle through its extra class.
  for (const char* k : {"oil", "chain_drive", "seasonal_storage", "spring_check", "fork_oil", "seasonal_swap"}) {
    EXPECT_THAT(keys, Contains(k));
  }
  // battery_coolant falls to the drivetrain; the other two are rows of class car without an extra
  // class.
  for (const char* k : {"battery_coolant", "aux_belt", "cabin_filter"}) {
    EXPECT_THAT(keys, Not(Contains(k)));
  }
}

TEST(CatalogForVehicleTest, TrailerWithoutDrivetrainKeepsBothEngineKinds) {
  auto items = CatalogForVehicle("trailer", "");
  auto keys = Keys(items);
  for (const char* k : {"gas_inspection", "water_winterize", "water_spring", "trailer_lights", "oil", "battery_coolant"}) {
    EXPECT_THAT(keys, Contains(k));
  }
  // Like gas_inspection this row has class rv, but it has no extra class trailer.
  EXPECT_THAT(keys, Not(Contains("heating_service")));
  // Every row of class all is there, in catalogue order.
  std::vector<std::string> all_rows;
  for (const auto& row : Catalog()) {
    if (row.Class == "all") all_rows.emplace_back(row.Key);
  }
  std::vector<std::string> all_in_result;
  for (const auto& it : items) {
    if (it.Class == "all") all_in_result.emplace_back(it.Key);
  }
  // With an empty drivetrain nothing of class all may be dropped, so the two lists must be equal
  // in full, not just overlap.
  EXPECT_EQ(all_in_result, all_rows);
}

TEST(CatalogForVehicleTest, DieselTruckGetsAdBlueThroughItsExtraClass) {
  auto keys = Keys(CatalogForVehicle("truck", "diesel"));
  EXPECT_THAT(keys, Contains("adblue"));
  EXPECT_THAT(keys, Contains("tacho_cal"));
  // aux_belt would suit the diesel drivetrain but has class car and no extra class.
  EXPECT_THAT(keys, Not(Contains("aux_belt")));
  EXPECT_THAT(keys, Not(Contains("battery_coolant")));
  // Hydrogen drops combustion rows like an electric drive; gas keeps them.
  EXPECT_THAT(Keys(CatalogForVehicle("car", "wasserstoff")), Not(Contains("oil")));
  EXPECT_THAT(Keys(CatalogForVehicle("car", "gas")), Not(Contains("battery_coolant")));
  // hybrid switches off neither kind, so the ev rows stay.
  EXPECT_THAT(Keys(CatalogForVehicle("car", "hybrid")), Contains("battery_coolant"));
}

// Renders each interval as "item km/months", for example "oil 6000/12", and checks on the way that
// ID and LastKm were left unset.
std::vector<std::string> Starters(std::string_view drivetrain, std::string_view cls) {
  std::vector<std::string> out;
  for (const auto& si : DefaultServiceIntervals(drivetrain, cls)) {
    EXPECT_TRUE(si.ID.empty());
    EXPECT_FALSE(si.LastKm.has_value());
    out.push_back(si.Item + " " + std::to_string(si.EveryKm) + "/" + std::to_string(si.EveryMonths));
  }
  return out;
}

TEST(DefaultServiceIntervalsTest, ByClassAndDrivetrain) {
  // The elektro car has 30000 km for tyres where the phev car below has 40000; it also lacks the
  // oil entry.
  EXPECT_THAT(Starters("elektro", "car"), ElementsAre("brake_fluid 0/24", "cabin_filter 30000/24", "tires 30000/0"));
  EXPECT_THAT(Starters("phev", "car"),
              ElementsAre("oil 15000/12", "brake_fluid 0/24", "cabin_filter 30000/24", "tires 40000/0"));
  // An empty class takes the car branch, and an empty drivetrain counts as having a combustion
  // engine.
  EXPECT_THAT(Starters("", ""),
              ElementsAre("oil 15000/12", "brake_fluid 0/24", "cabin_filter 30000/24", "tires 40000/0"));
  // Hydrogen loses both oil and chain_drive, which the petrol motorcycle below keeps.
  EXPECT_THAT(Starters("wasserstoff", "moto"), ElementsAre("brake_fluid 0/24", "tires 15000/0"));
  EXPECT_THAT(Starters("benzin", "moto"),
              ElementsAre("oil 6000/12", "chain_drive 10000/12", "brake_fluid 0/24", "tires 15000/0"));
  EXPECT_THAT(Starters("diesel", "rv"), ElementsAre("oil 15000/12", "brake_fluid 0/24", "tires 40000/0",
                                                    "gas_inspection 0/36", "heating_service 0/12"));
  EXPECT_THAT(Starters("elektro", "truck"),
              ElementsAre("brake_fluid 0/24", "tires 80000/0", "hu_annual 0/12", "tacho_cal 0/24"));
  // The drivetrain diesel adds no oil entry for a trailer.
  EXPECT_THAT(Starters("diesel", "trailer"), ElementsAre("gas_inspection 0/36", "tires 0/60"));
}

TEST(DOTManufactureDateTest, Codes) {
  struct Case {
    const char* dot;
    std::optional<Date> date;
    bool pre2000;
  };
  // Worked out for two rows: 4523 adds 44 × 7 = 308 days to 1 January 2023, giving 5 November; 478
  // adds 46 × 7 = 322 days to 1 January 1998, giving 19 November.
  for (const Case& c : {
           // WWYY: week 23 of 2018, 1 January plus 154 days.
           Case{"2318", Date::FromCivil(2018, 6, 4), false},
           Case{"DOT XY12 2318", std::nullopt, false},  // digits among the letters count too: 6 digits
           Case{" 23/18 ", Date::FromCivil(2018, 6, 4), false},
           Case{"DOT 2318", Date::FromCivil(2018, 6, 4), false},
           Case{"4523", Date::FromCivil(2023, 11, 5), false},  // week 45 of 2023
           Case{"478", Date::FromCivil(1998, 11, 19), true},  // week 47 of 1998
           Case{"0020", Date::FromCivil(2020, 1, 1), false},  // week 0 is raised to 1
           Case{"9924", Date::FromCivil(2024, 1, 1).AddDays(52 * 7), false},  // week 99 lowered to 53
           Case{"23180", std::nullopt, false},
           Case{"", std::nullopt, false},
           Case{"12", std::nullopt, false},
       }) {
    auto got = DOTManufactureDate(c.dot);
    // ASSERT ends the test on a mismatch, so the code below never dereferences an empty c.date.
    ASSERT_EQ(got.has_value(), c.date.has_value()) << c.dot;
    if (!got) continue;
    EXPECT_EQ(got->Date, *c.date) << c.dot << ": " << FormatDate(got->Date);
    EXPECT_EQ(got->PreTwoK, c.pre2000) << c.dot;
  }
}

TEST(DOTManufactureDateTest, IsoWeekStartDoesNotMoveToMonday) {
  EXPECT_EQ(isoWeekStart(2023, 1), Date::FromCivil(2023, 1, 1));  // a Sunday
  // Week -5 is raised to week 1, like week 0.
  EXPECT_EQ(isoWeekStart(2023, -5), Date::FromCivil(2023, 1, 1));
  EXPECT_EQ(isoWeekStart(2023, 2), Date::FromCivil(2023, 1, 8));
}

}  // namespace
}  // namespace kamvoral::model
