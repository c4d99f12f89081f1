/*
 * Checks the answers that the record types and their helper functions work out from plain fields:
 * vehicle class, display name, entry role, yearly cost of a charge, late service distance, sharing
 * rights and vocabulary labels. The tests build records in memory and set just the fields that
 * matter, leaving the others at their defaults. Wider cases run as tables whose rows often include
 * empty or unknown strings, so the fallback for such values is pinned down along with the normal
 * answer. Most loops stream the row's key into the expectation, which names the failing case.
 */
#include "internal/model/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::model {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(CarTest, VehicleClassAndMotorcycle) {
  struct Case {
    const char* group;
    const char* body;
    const char* cls;
    bool moto;
    bool trailer;
  };
  for (const Case& c : {
           Case{"car", "sedan", "car", false, false},
           Case{"moto", "sedan", "moto", true, false},
           Case{"rv", "", "rv", false, false},
           Case{"truck", "", "truck", false, false},
           Case{"trailer", "", "trailer", false, true},
           Case{"boat", "sedan", "car", false, false},  // unknown group counts as a car
           Case{"", "motorcycle", "moto", true, false},  // legacy body style without a group
           Case{"", "sedan", "car", false, false},
           Case{"car", "motorcycle", "car", false, false},  // the group wins over the body style
       }) {
    // A new Car for each row, so no value carries over from the row before.
    Car car;
    car.VehicleGroup = c.group;
    car.Category = c.body;
    EXPECT_EQ(car.VehicleClass(), c.cls) << c.group << "/" << c.body;
    EXPECT_EQ(car.IsMotorcycle(), c.moto) << c.group << "/" << c.body;
    EXPECT_EQ(car.IsTrailer(), c.trailer) << c.group << "/" << c.body;
  }
}

TEST(CarTest, DisplayName) {
  Car car;
  car.Make = "Skoda";
  car.Model = "Octavia";
  car.ModelYear = 2019;
  EXPECT_EQ(car.DisplayName(), "Skoda Octavia (2019)");
  // A nickname that is set but empty must not blank out the name; make, model and year still show.
  car.Nickname = "";
  EXPECT_EQ(car.DisplayName(), "Skoda Octavia (2019)");
  // Year 0 means not known, and the brackets go together with the number.
  car.ModelYear = 0;
  EXPECT_EQ(car.DisplayName(), "Skoda Octavia");
  car.Nickname = "Blauer Blitz";
  EXPECT_EQ(car.DisplayName(), "Blauer Blitz");
}

TEST(CarTest, RatedEnergyAndBattery) {
  Car car;
  car.FuelConsumptionL100km = 6.5;
  car.FuelPricePerL = 1.9;
  car.ConsumptionKwh100km = 17;
  car.PricePerKwh = 0.3;
  // The pair holds consumption per 100 km first, then the price per unit.
  EXPECT_EQ(car.RatedEnergy("fuel"), std::make_pair(6.5, 1.9));
  // Written 17.0 because make_pair would deduce an int from 17, and the pair type would differ
  // from the one returned.
  EXPECT_EQ(car.RatedEnergy("electricity"), std::make_pair(17.0, 0.3));
  EXPECT_EQ(car.RatedEnergy("other"), std::make_pair(0.0, 0.0));
  // A plain hybrid answers false while a plug-in hybrid answers true. The first element spells out
  // its pair type so that the list type can be deduced from it.
  for (auto [dt, battery] : {std::pair{"elektro", true}, {"phev", true}, {"hybrid", false}, {"", false}}) {
    car.Drivetrain = dt;
    EXPECT_EQ(car.HasTractionBattery(), battery) << dt;
  }
}

TEST(EntryTest, RolesByCategory) {
  struct Case {
    const char* category;
    std::string_view role;
    bool energy;
    bool capital;
  };
  // Categories outside the two trades and the two energy kinds, the empty one included, fall back
  // to operating with both flags false.
  for (const Case& c : {Case{"buy", role::kCapitalIn, false, true}, Case{"sell", role::kCapitalOut, false, true},
                        Case{"fuel", role::kEnergy, true, false}, Case{"electricity", role::kEnergy, true, false},
                        Case{"werkstatt", role::kOperating, false, false}, Case{"", role::kOperating, false, false},
                        Case{"anything", role::kOperating, false, false}}) {
    Entry e;
    e.Category = c.category;
    EXPECT_EQ(e.Role(), c.role) << c.category;
    EXPECT_EQ(e.IsEnergy(), c.energy) << c.category;
    EXPECT_EQ(e.IsCapital(), c.capital) << c.category;
  }
}

TEST(EntryTest, ServiceTags) {
  Entry e;
  // Two tags share the item "tires" but name different sets, which makes visible which of them a
  // lookup picks.
  e.ServiceItems = {{.Item = "oil"}, {.Item = "tires", .Set = "Sommer"}, {.Item = "tires", .Set = "Winter"}};
  EXPECT_TRUE(e.HasServiceItem("oil"));
  EXPECT_FALSE(e.HasServiceItem("Oil"));
  // No tag has a reason yet, and a missing reason does not count as a repair.
  EXPECT_FALSE(e.IsRepairFlavored());

  // The first match in list order is returned, here index 1. The pointer leads into the
  // ServiceItems vector, so adding tags could leave it dangling.
  ServiceItemTag* tag = e.ServiceItemTagFor("tires");
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->Set, "Sommer");
  tag->Reason = "wear";  // changes the entry's own tag
  EXPECT_EQ(e.ServiceItems[1].Reason, "wear");
  EXPECT_TRUE(e.IsRepairFlavored());
  EXPECT_EQ(e.ServiceItemTagFor("brake_fluid"), nullptr);

  e.ServiceItems[1].Reason = "damage";
  EXPECT_TRUE(e.IsRepairFlavored());
  // The answer follows the tags at the time of the call: wear and damage count as repair,
  // preventive does not.
  e.ServiceItems[1].Reason = "preventive";
  EXPECT_FALSE(e.IsRepairFlavored());
}

TEST(RecurringChargeTest, PerYear) {
  // The amount of 100 is multiplied by 52, 12, 4 or 1. An unknown period such as "daily" counts as
  // yearly, not as 365 payments.
  for (auto [period, want] : {std::pair{"week", 5200.0}, {"month", 1200.0}, {"quarter", 400.0}, {"year", 100.0},
                              {"daily", 100.0}}) {
    RecurringCharge c{.Amount = 100, .Period = period};
    EXPECT_DOUBLE_EQ(c.PerYear(), want) << period;
  }
}

TEST(RecurringChargeTest, ActiveYearsClipsToTheChargeDates) {
  const Time from(Date::FromCivil(2022, 1, 1));
  // 8766 hours are 365.25 days, the year length that ActiveYears divides by, so this window is
  // exactly 1.0 year.
  const Time to = from + 8766h;
  // Without a start or end date the charge has no bounds of its own and fills the whole window.
  RecurringCharge open;
  EXPECT_DOUBLE_EQ(open.ActiveYears(from, to), 1.0);

  RecurringCharge ended{.EndDate = Date::FromCivil(2021, 12, 1)};
  EXPECT_EQ(ended.ActiveYears(from, to), 0);

  RecurringCharge half{.StartDate = Date::FromCivil(2022, 1, 1), .EndDate = Date::FromCivil(2022, 1, 1).AddDays(73)};
  // The window reaches 100 hours past the charge on both sides, and clipping removes both. That
  // leaves 73 days, or 1752 hours, about 0.2 years.
  EXPECT_DOUBLE_EQ(half.ActiveYears(from - 100h, to + 100h), 73 * 24 / 8766.0);

  RecurringCharge later{.StartDate = Date::FromCivil(2023, 6, 1)};
  EXPECT_EQ(later.ActiveYears(from, to), 0);
  EXPECT_EQ(open.ActiveYears(to, from), 0);  // an inverted window is empty
}

TEST(RecurringChargeTest, IsActiveOnComparesInstants) {
  RecurringCharge c{.StartDate = Date::FromCivil(2024, 1, 1), .EndDate = Date::FromCivil(2024, 12, 31)};
  const Time start(*c.StartDate), end(*c.EndDate);
  EXPECT_FALSE(c.IsActiveOn(start - 1us));
  EXPECT_TRUE(c.IsActiveOn(start));
  EXPECT_TRUE(c.IsActiveOn(end));
  // Both bounds are inclusive, but the end is a single instant: one second later the charge is
  // over.
  EXPECT_FALSE(c.IsActiveOn(end + 1s));
  EXPECT_TRUE(RecurringCharge{}.IsActiveOn(Time()));
}

TEST(ServiceRecordTest, LateKm) {
  struct Case {
    // Optional readings keep "not recorded" apart from a reading of 0.
    std::optional<std::int64_t> performed, scheduled;
    std::int64_t late;
  };
  // Being 10000 km over is tolerated and gives 0, while 11000 km over counts in full, without
  // subtracting the tolerance. A schedule at 0, a missing reading and an early service also give
  // 0.
  for (const Case& c : {Case{71000, 60000, 11000}, Case{70000, 60000, 0}, Case{20000, 0, 0},
                        Case{std::nullopt, 60000, 0}, Case{71000, std::nullopt, 0}, Case{50000, 60000, 0}}) {
    ServiceRecord r{.PerformedKm = c.performed, .ScheduledKm = c.scheduled};
    EXPECT_EQ(r.LateKm(), c.late);
  }
}

TEST(EventTest, IsUIEvent) {
  EXPECT_TRUE(Event{.Type = "ui.car.new"}.IsUIEvent());
  EXPECT_FALSE(Event{.Type = "car.updated"}.IsUIEvent());
  // The dot is part of the prefix, so "ui" alone does not match.
  EXPECT_FALSE(Event{.Type = "ui"}.IsUIEvent());
}

TEST(AnalysisHelpersTest, ElectricAndRoles) {
  EXPECT_TRUE(IsElectric({{"electricity", 300}}));
  // The amounts decide, not the keys: a fuel entry of 0 does not make the car a mixed one.
  EXPECT_TRUE(IsElectric({{"electricity", 300}, {"fuel", 0}}));
  EXPECT_FALSE(IsElectric({{"electricity", 300}, {"fuel", 50}}));  // plug-in hybrid with both
  EXPECT_FALSE(IsElectric({}));

  // An empty role is treated like the owner's, so the car does not count as shared.
  EXPECT_FALSE(IsShared(""));
  EXPECT_FALSE(IsShared("owner"));
  EXPECT_TRUE(IsShared("viewer"));
  EXPECT_TRUE(IsShared("editor"));
  EXPECT_TRUE(CanEdit("editor"));
  EXPECT_FALSE(CanEdit("viewer"));
  EXPECT_TRUE(CanAdmin("owner"));
  EXPECT_FALSE(CanAdmin("editor"));

  EXPECT_DOUBLE_EQ(TaxPlusInsPerYear(3000, 2), 1500);
  // Zero or negative years give 0 instead of an infinite or negative yearly cost.
  EXPECT_EQ(TaxPlusInsPerYear(3000, 0), 0);
  EXPECT_EQ(TaxPlusInsPerYear(3000, -1), 0);
}

TEST(VocabTest, ListsAndLabels) {
  // ElementsAre also checks order and length, so adding or moving a value fails here.
  EXPECT_THAT(Drivetrains(), ElementsAre("benzin", "diesel", "elektro", "hybrid", "phev", "wasserstoff", "gas"));
  EXPECT_THAT(EntryKinds(),
              ElementsAre("werkstatt", "tires", "upgrade", "cleaning", "parking_adhoc", "fee", "other", "buy", "sell"));
  // These are the entry kinds in the same order, without parking_adhoc, buy and sell.
  EXPECT_THAT(PositionKinds(), ElementsAre("werkstatt", "tires", "upgrade", "cleaning", "fee", "other"));
  EXPECT_THAT(BatterySources(), ElementsAre("dashboard", "obd", "certificate"));

  EXPECT_EQ(DrivetrainLabel("phev"), "Plug-in-Hybrid");
  EXPECT_EQ(DrivetrainLabel("gas"), "Gas (LPG/CNG)");
  EXPECT_EQ(DrivetrainLabel("dampf"), "dampf");

  // Labels reach beyond EntryKinds: "parking_fixed" and "service" are not in that list but still
  // have a text.
  EXPECT_EQ(KindLabel("parking_fixed"), "Parkplatz");
  EXPECT_EQ(KindLabel("tires"), "Kauf Reifen");
  EXPECT_EQ(KindLabel("service"), "Wartung");
  EXPECT_EQ(KindLabel(""), "—");
  // An unknown kind is shown as it stands, whereas an empty one becomes a dash.
  EXPECT_EQ(KindLabel("unbekannt"), "unbekannt");

  // An unset drivetrain is taken to have a combustion engine.
  EXPECT_TRUE(HasCombustionEngine(""));
  EXPECT_TRUE(HasCombustionEngine("phev"));
  EXPECT_FALSE(HasCombustionEngine("wasserstoff"));
}

}  // namespace
}  // namespace kamvoral::model
