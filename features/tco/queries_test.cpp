/*
 * Runs the vehicle reads against a database that each test fills itself, and compares the returned
 * values, their order and the error texts. A test writes rows through the fixture's helpers or,
 * for columns those leave out, as raw SQL, then reads them back through a newly built Queries. The
 * same vehicles are read both as a list and singly, because the two ways must yield the same
 * figures while differing in the viewer's role and in the wording of errors. Order is tested with
 * rows whose insertion order, creation time and date disagree wherever that tells the sort keys
 * apart. Failures are provoked with unparsable values and dropped tables.
 */
#include "features/tco/queries.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "features/tco/test_fixture.h"

namespace kamvoral::tco {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Adds two further profiles and a ready-made set of vehicles to the shared fixture. Household is
// not part of SetUp, so a test that doesn't call it starts without those vehicles and can count
// its own rows exactly.
class QueriesTest : public testing::Fixture {
 protected:
  void SetUp() override {
    // This override replaces the base SetUp, so the base has to be called explicitly, and before
    // the profiles are added through its helpers.
    Fixture::SetUp();
    for (const char* p : {"anna", "ben"}) Profile(p);
  }

  // A household: default's own cars (one without owner, one with an empty owner), one of
  // anna's shared with default to view, one of ben's shared to edit, and one of anna's kept
  // private.
  void Household() {
    // Creation times rise from 1 to 6 January over the vehicles default can see, while the
    // purchase dates below run in another order. A list sorted by the wrong one of the two
    // therefore can't pass: by creation "bens" comes first, by purchase "annas".
    Car("own", "default", "2024-01-01 10:00:00");
    Car("null-owner", std::nullopt, "2024-01-02 10:00:00");
    Car("empty-owner", std::string(""), "2024-01-03 10:00:00");
    // Gets no entry below, so it has no date to sort by and must come last in the analysed list,
    // although three vehicles visible to default were created earlier.
    Car("no-entries", "default", "2024-01-04 10:00:00");
    Car("annas", "anna", "2024-01-05 10:00:00");
    Car("bens", "ben", "2024-01-06 10:00:00");
    Car("private", "anna", "2024-01-07 10:00:00");
    Share("s1", "annas", "default", "viewer");
    Share("s2", "bens", "default", "editor");
    Entry({"e1", "own", "2022-03-01", "buy", 20000, 1000});
    Entry({"e2", "null-owner", "2023-03-01", "buy", 25000, 0});
    Entry({"e3", "empty-owner", "2021-03-01", "sell", 9000, 90000});  // only a sale: sorts by it
    Entry({"e4", "annas", "2024-03-01", "buy", 30000, 0});
    Entry({"e5", "bens", "2020-03-01", "buy", 15000, 0});
    Entry({"e6", "private", "2025-03-01", "buy", 1000, 0});
  }

  // Builds a new reader for each call. Queries holds nothing but the shared database handle, so a
  // read after a later Exec sees the changed tables, and the returned values outlive the temporary
  // reader.
  Queries Q() { return Queries(Handle()); }
};

// Reduces the list to what the visibility tests compare. The order is kept, so an ElementsAre on
// the result checks the sorting as well as the roles.
std::vector<std::pair<std::string, std::string>> IdsAndRoles(const std::vector<CarAnalysis>& cars) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : cars) out.emplace_back(c.Car.ID, c.ViewerRole);
  return out;
}

// Expected order by date: annas 2024, null-owner 2023, own 2022, empty-owner 2021 (its sale), bens
// 2020, then the vehicle without entries. "private" must be absent, since it is neither owned by
// default nor shared with it.
TEST_F(QueriesTest, ListsOwnAndSharedVehiclesNewestPurchaseFirst) {
  Household();
  auto cars = Q().ListCarsWithAnalysis("default");
  ASSERT_TRUE(cars) << cars.error().message;
  EXPECT_THAT(IdsAndRoles(*cars),
              ElementsAre(Pair("annas", "viewer"), Pair("null-owner", "owner"), Pair("own", "owner"),
                          Pair("empty-owner", "owner"), Pair("bens", "editor"), Pair("no-entries", "owner")));
  // Index 1 is "null-owner": the missing owner is filled in as "default" in the returned vehicle
  // too, not just used for deciding who may see it.
  EXPECT_EQ((*cars)[1].Car.OwnerProfileID, "default");

  // Having shared "annas" with default doesn't change anna's own view: she remains its owner and
  // sees it once. Her private vehicle was bought in 2025 and so comes first.
  auto annas = Q().ListCarsWithAnalysis("anna");
  ASSERT_TRUE(annas);
  EXPECT_THAT(IdsAndRoles(*annas), ElementsAre(Pair("private", "owner"), Pair("annas", "owner")));

  // An unknown profile is a successful read with an empty list, not an error. The empty ID is the
  // delicate case, because it must not match the vehicle whose stored owner is an empty string.
  for (const char* nobody : {"nobody", ""}) {
    auto none = Q().ListCarsWithAnalysis(nobody);
    ASSERT_TRUE(none) << nobody;
    EXPECT_TRUE(none->empty()) << "'" << nobody << "' sees no vehicle, not even one without owner";
  }
}

// Guards the step that hands the records of a whole group of vehicles back to the single ones.
// Every vehicle gets a price and date derived from its number, so a record given to the wrong
// vehicle shows up as a wrong price or count.
TEST_F(QueriesTest, LargeFleetKeepsEveryVehiclesOwnRecords) {
  // More vehicles than one read takes at a time: each keeps exactly its own records.
  constexpr int kCars = 150;
  // Counts i from 0 to 149 and makes car-000 to car-149. The fixed width matters, as the
  // statements below cut the number out of the ID. Every seventh vehicle, from car-000 to car-147,
  // goes to anna, which makes 22 of them.
  Exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
       "INSERT INTO cars (id, name, owner_profile_id) SELECT printf('car-%03d', i), 'x', "
       "CASE WHEN i % 7 = 0 THEN 'anna' ELSE 'default' END FROM n",
       {kCars});
  // Shares all of anna's vehicles with default, so that default sees the full 150 and the owned
  // and shared ones are mixed throughout the list.
  Exec("INSERT INTO car_shares (id, car_id, profile_id, role) SELECT 'sh-' || id, id, 'default', 'editor' "
       "FROM cars WHERE owner_profile_id = 'anna'");
  // substr counts from 1, so position 5 is the first digit after "car-". For car-031 this gives
  // 31: bought on 2000-02-01, 31 days after the start, for 31. The fee is dated 2025 for every
  // vehicle, so sorting by the latest entry instead of the purchase would leave them all tied.
  Exec("INSERT INTO entries (id, car_id, date, description, amount, km, category) "
       "SELECT 'b-' || id, id, date('2000-01-01', '+' || CAST(substr(id, 5) AS INTEGER) || ' days'), '', "
       "CAST(substr(id, 5) AS INTEGER), 0, 'buy' FROM cars UNION ALL "
       "SELECT 'f-' || id, id, '2025-01-01', '', 1, 100, 'fee' FROM cars");
  Exec("INSERT INTO recurring_charges (id, car_id, category, amount) SELECT 'rc-' || id, id, 'tax', 1 FROM cars");
  auto cars = Q().ListCarsWithAnalysis("default");
  ASSERT_TRUE(cars) << cars.error().message;
  // Must stop the test on a mismatch, because the loop below indexes the list up to kCars - 1.
  ASSERT_EQ(cars->size(), static_cast<size_t>(kCars));
  for (int i = 0; i < kCars; i++) {
    const CarAnalysis& a = (*cars)[i];
    // Turns the position into the vehicle's number: position 0 holds car-149, the last one bought,
    // and position 149 holds car-000.
    int n = kCars - 1 - i;  // newest purchase first
    EXPECT_EQ(a.Car.ID, fmt::format("car-{:03d}", n));
    EXPECT_EQ(a.Entries.size(), 2u) << a.Car.ID;
    EXPECT_EQ(a.BuyPrice, n) << a.Car.ID;
    EXPECT_EQ(a.Charges.size(), 1u) << a.Car.ID;
    // The role follows the owner rule of the insert: 147 is divisible by 7, so car-147 is anna's
    // and seen as editor, while car-148 is default's own.
    EXPECT_EQ(a.ViewerRole, n % 7 == 0 ? "editor" : "owner") << a.Car.ID;
  }
}

// The plain list sorts by creation time, unlike the analysed one, so the same household comes back
// in a different order. Shared vehicles are included here too.
TEST_F(QueriesTest, ListCarsNewestCreatedFirst) {
  Household();
  auto cars = Q().listCars("ben");
  ASSERT_TRUE(cars);
  ASSERT_EQ(cars->size(), 1u);
  EXPECT_EQ((*cars)[0].ID, "bens");
  auto mine = Q().listCars("default");
  ASSERT_TRUE(mine);
  std::vector<std::string> ids;
  for (const auto& c : *mine) ids.push_back(c.ID);
  EXPECT_THAT(ids, ElementsAre("bens", "annas", "no-entries", "empty-owner", "null-owner", "own"));
}

// The viewer is default throughout, yet each vehicle has to be computed with the settings of its
// owner. Using the viewer's settings would give "annas" 0.04 instead of 0.05.
TEST_F(QueriesTest, FiguresUseTheOwnersParameters) {
  Household();
  Setting("default", "imputed_interest_rate", "0.04");
  Setting("anna", "imputed_interest_rate", "0.05");
  Setting("anna", "inflation_adjust", "false");
  auto cars = Q().ListCarsWithAnalysis("default");
  ASSERT_TRUE(cars);
  std::map<std::string, const CarAnalysis*> by_id;
  // The pointers lead into the list, so it must stay unchanged while the map is used. Looking up
  // an ID that isn't in the list would insert a null pointer, and the checks below would
  // dereference it.
  for (const auto& c : *cars) by_id[c.Car.ID] = &c;
  EXPECT_DOUBLE_EQ(by_id["annas"]->ImputedInterestRate, 0.05);
  // With the adjustment switched off by anna's setting, the factor has to be exactly 1, which
  // leaves amounts unscaled.
  EXPECT_EQ(by_id["annas"]->InflationFactor, 1);
  EXPECT_DOUBLE_EQ(by_id["own"]->ImputedInterestRate, 0.04);
  EXPECT_DOUBLE_EQ(by_id["bens"]->ImputedInterestRate, 0.04) << "ben has none: default's value";
  EXPECT_DOUBLE_EQ(by_id["own"]->DepreciationParams.EVFactor, 1.25);

  // The single read is given no profile: it finds the owner from the vehicle and has no viewer
  // whose role it could fill in.
  auto single = Q().GetCarWithAnalysis("annas");
  ASSERT_TRUE(single);
  EXPECT_DOUBLE_EQ(single->ImputedInterestRate, 0.05);
  EXPECT_EQ(single->ViewerRole, "");
}

// A vehicle with one record of every kind, and energy fills that test the charge mix.
class LoadedCarTest : public QueriesTest {
 protected:
  void SetUp() override {
    QueriesTest::SetUp();
    Car("ev", "default");
    Exec("UPDATE cars SET drivetrain = 'elektro', consumption_kwh100km = 18, price_per_kwh = 0.3 WHERE id = 'ev'");
    // "home" belongs to anna although the vehicle is default's, which tests that labels are looked
    // up by source ID and not by profile. The source "gone" used below is never inserted and
    // stands for a deleted one.
    Exec("INSERT INTO charge_sources (id, profile_id, label, chf_per_kwh) VALUES "
         "('home', 'anna', 'Zuhause', 0.2), ('nameless', 'default', '', 0.5)");
    Entry({"buy", "ev", "2023-01-01", "buy", 40000, 100});
    // A fill counts towards the charge mix when it has a quantity, the exact unit "kWh" and a
    // source; the category plays no part. c1 to c4 meet this and add up to 60 + 40 + 20 + 10 =
    // 130. Each of x1 to x3 breaks one condition.
    Entry({"c1", "ev", "2023-02-01", "electricity", 12, 1000, 60.0, "kWh", "home"});
    Entry({"c2", "ev", "2023-03-01", "electricity", 30, 2000, 40.0, "kWh", "gone"});
    Entry({"c3", "ev", "2023-04-01", "fuel", 5, 2500, 20.0, "kWh", "home"});  // counts: kWh with a source
    Entry({"c4", "ev", "2023-05-01", "electricity", 5, 3000, 10.0, "kWh", "nameless"});
    // The quantity of 99 is chosen large enough to show: if the unit were compared without regard
    // to case, "home" would come to 179 instead of 80.
    Entry({"x1", "ev", "2023-06-01", "electricity", 9, 3500, 99.0, "kwh", "home"});  // wrong unit
    Entry({"x2", "ev", "2023-07-01", "electricity", 9, 4000, std::nullopt, "kWh", "home"});
    Entry({"x3", "ev", "2023-08-01", "electricity", 9, 4500, 99.0, "kWh", std::nullopt});
    Exec("INSERT INTO recurring_charges (id, car_id, category, amount, period) VALUES "
         "('rc', 'ev', 'insurance', 100, 'month')");
    Exec("INSERT INTO service_intervals (id, car_id, item, every_km, every_months) VALUES "
         "('si', 'ev', 'cabin_filter', 30000, 24)");
    Exec("INSERT INTO battery_readings (id, car_id, date, km, soh_pct, source) VALUES "
         "('br', 'ev', '2023-06-01', 4000, 97, 'obd')");
    Exec("INSERT INTO service_records (id, car_id, date, performed_km, service_type) VALUES "
         "('sr1', 'ev', '2023-05-01', 3000, 'Inspektion'), ('sr2', 'ev', '2024-05-01', 15000, 'Inspektion')");
  }
};

// The list reads records in groups and the single read goes vehicle by vehicle, so both results go
// through the same checks. A record kind added to only one of the two would fail here.
TEST_F(LoadedCarTest, ListAndSingleReadAgree) {
  auto list = Q().ListCarsWithAnalysis("default");
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 1u);
  auto one = Q().GetCarWithAnalysis("ev");
  ASSERT_TRUE(one) << one.error().message;

  for (const CarAnalysis* a : {&list->front(), &*one}) {
    // The purchase plus seven fills: the three that the charge mix leaves out still belong to the
    // journal.
    EXPECT_EQ(a->Entries.size(), 8u);
    EXPECT_DOUBLE_EQ(a->BuyPrice, 40000);
    ASSERT_EQ(a->Charges.size(), 1u);
    EXPECT_GT(a->FixedByCategory.at("insurance"), 0);
    ASSERT_EQ(a->ServiceIntervals.size(), 1u);
    EXPECT_EQ(a->ServiceIntervals[0].Item, "cabin_filter");
    ASSERT_EQ(a->BatteryReadings.size(), 1u);
    EXPECT_EQ(a->BatteryReadings[0].SohPct, 97);
    ASSERT_EQ(a->ServiceRecords.size(), 2u);
    ASSERT_TRUE(a->BookletAudit.has_value());
    EXPECT_EQ(a->BookletAudit->Count, 2);

    // 130 kWh with a source: gone 40, home 60 + 20, nameless 10.
    ASSERT_EQ(a->ChargeMix.size(), 3u);
    EXPECT_EQ(a->ChargeMix[0].Label, "Zuhause") << "another profile's source still names itself";
    EXPECT_DOUBLE_EQ(a->ChargeMix[0].Kwh, 80);
    // The share is taken of the counted 130 kWh, so 80 gives about 61.5 percent.
    EXPECT_NEAR(a->ChargeMix[0].Pct, 80.0 / 130 * 100, 1e-9);
    // Two rows end up with the label "Quelle" but stay apart at 40 and 10. Grouping goes by source
    // ID; grouping by label would merge them into one row of 50.
    EXPECT_EQ(a->ChargeMix[1].Label, "Quelle") << "deleted source";
    EXPECT_DOUBLE_EQ(a->ChargeMix[1].Kwh, 40);
    EXPECT_EQ(a->ChargeMix[2].Label, "Quelle") << "source without label";
    EXPECT_DOUBLE_EQ(a->ChargeMix[2].Kwh, 10);
  }
  // Both run up to their own "now", microseconds apart.
  EXPECT_NEAR(list->front().TotalCost, one->TotalCost, 1e-3);
  EXPECT_NEAR(list->front().FuelCost, one->FuelCost, 1e-3);
  EXPECT_EQ(list->front().ViewerRole, "owner");
}

// Entries are passed in directly here, so the vehicle's stored fills don't matter. A quantity of 0
// must give no row at all, as a total of 0 would leave nothing to take percentages of.
TEST_F(LoadedCarTest, ChargeMixWithoutSourcesIsEmpty) {
  model::Entry fill;
  fill.Category = "electricity";
  fill.Unit = "kWh";
  fill.Quantity = 0;
  fill.SourceID = "home";
  EXPECT_TRUE(Q().chargeMix({fill}).empty());
  EXPECT_TRUE(Q().chargeMix({}).empty());
}

TEST_F(QueriesTest, EntryColumns) {
  Car("c");
  // "full" has a value in each listed column except an empty source_id, while "bare" has NULL,
  // empty text or broken JSON, so each column's fallback is checked against its normal reading.
  Exec("INSERT INTO entries (id, car_id, date, description, amount, km, category, quantity, unit, distance, "
       "source_id, positions_json, service_items_json, invoice_asset_key, created_at) VALUES "
       "('full', 'c', '2024-05-06', 'Service', 420.5, 12345, 'werkstatt', 1.5, 'L', 300, '', "
       "'[{\"description\":\"Öl\",\"amount\":80,\"kind\":\"werkstatt\"}]', "
       "'[{\"item\":\"oil_change\",\"reason\":\"wear\"}]', 'inv/1', '2024-05-06 08:09:10'), "
       "('bare', 'c', '2024-05-07', '', 0, 0, 'other', NULL, NULL, NULL, NULL, 'not json', '', '', "
       "'2024-05-07 00:00:00')");
  auto full = Q().GetEntry("full");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->CarID, "c");
  EXPECT_EQ(full->Date, model::Date::FromCivil(2024, 5, 6));
  EXPECT_EQ(full->Description, "Service");
  EXPECT_DOUBLE_EQ(full->Amount, 420.5);
  EXPECT_EQ(full->Km, 12345);
  EXPECT_EQ(full->CreatedAt, *model::ParseTime("2024-05-06 08:09:10"));
  ASSERT_EQ(full->Positions.size(), 1u);
  EXPECT_EQ(full->Positions[0].Description, "Öl");
  ASSERT_EQ(full->ServiceItems.size(), 1u);
  EXPECT_TRUE(full->IsRepairFlavored());
  EXPECT_EQ(full->Quantity, 1.5);
  EXPECT_EQ(full->Unit, "L");
  EXPECT_EQ(full->Distance, 300);
  EXPECT_EQ(full->SourceID, std::optional<std::string>("")) << "present though empty";
  EXPECT_TRUE(full->HasInvoice);

  auto bare = Q().GetEntry("bare");
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_TRUE(bare->Positions.empty()) << "text that is not JSON reads as no positions";
  EXPECT_FALSE(bare->Quantity);
  EXPECT_FALSE(bare->Distance);
  EXPECT_FALSE(bare->SourceID);
  // A missing unit reads as an empty string, whereas quantity, distance and source stay unset, so
  // callers can tell a missing source from an empty one but not a missing unit.
  EXPECT_EQ(bare->Unit, "");
  EXPECT_FALSE(bare->HasInvoice) << "an empty key is no invoice";

  auto missing = Q().GetEntry("nope");
  ASSERT_FALSE(missing);
  // The prefix names the failed read, and the check below requires that the no-row condition is
  // still recognised through it. Callers depend on that to tell a missing entry from a failed
  // query.
  EXPECT_EQ(missing.error().message, "query entry: no rows in result set");
  EXPECT_TRUE(db::IsNoRows(missing.error()));
}

TEST_F(QueriesTest, CarColumns) {
  // Only "full" is updated below; "bare" keeps what a plain insert leaves and shows which columns
  // then read as unset.
  Car("bare");
  Car("full");
  Exec("UPDATE cars SET model_year = 2019, category = 'suv', currency = 'EUR', current_km = 4200, "
       "estimated_sell_price = 12000, vin = '', new_price = 50000, depreciation_method = 'degressive', "
       "is_collector_vehicle = 1, mfk_canton = 'ZH', mfk_last_date = '2023-04-05', "
       "mfk_next_due = '2026-04-05', mfk_convocation_date = '2026-02-01', is_historical = 1, "
       "driving_style = 0.8, photo_updated_at = '2024-02-03 04:05:06', vehicle_group = 'rv', "
       "gross_weight_kg = 3500, emission_class = 6, is_primary = 1, first_registration = '2019-06-01', "
       "license_plate = 'ZH 123', nickname = 'Womo', displacement_ccm = 2300, power_kw = 103.5, "
       "kerb_weight_kg = 2900, seats = 4, color = 'weiss', stammnummer = '123.456.789', "
       "type_approval = '1ZA123', payload_kg = 600, trailer_load_kg = 2000, scan_asset_key = 'scan/1' "
       "WHERE id = 'full'");
  auto full = Q().getCar("full");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->ModelYear, 2019);
  EXPECT_EQ(full->Category, "suv");
  EXPECT_EQ(full->Drivetrain, "benzin");
  EXPECT_EQ(full->Currency, "EUR");
  EXPECT_EQ(full->CurrentKm, 4200);
  EXPECT_EQ(full->EstimatedSellPrice, 12000);
  // An empty VIN is kept as a present value and must not turn into the unset one that "bare"
  // returns.
  EXPECT_EQ(full->VIN, std::optional<std::string>(""));
  EXPECT_EQ(full->NewPrice, 50000);
  EXPECT_TRUE(full->IsCollectorVehicle);
  EXPECT_EQ(full->MFKCanton, "ZH");
  EXPECT_EQ(full->MFKLastDate, model::Date::FromCivil(2023, 4, 5));
  EXPECT_EQ(full->MFKNextDue, model::Date::FromCivil(2026, 4, 5));
  EXPECT_EQ(full->MFKConvocationDate, model::Date::FromCivil(2026, 2, 1));
  EXPECT_TRUE(full->IsHistorical);
  EXPECT_DOUBLE_EQ(full->DrivingStyle, 0.8);
  EXPECT_EQ(full->PhotoUpdatedAt, model::ParseTime("2024-02-03 04:05:06"));
  EXPECT_EQ(full->VehicleGroup, "rv");
  EXPECT_EQ(full->GrossWeightKg, 3500);
  EXPECT_EQ(full->EmissionClass, 6);
  EXPECT_TRUE(full->IsPrimary);
  EXPECT_EQ(full->FirstRegistration, model::Date::FromCivil(2019, 6, 1));
  EXPECT_EQ(full->LicensePlate, "ZH 123");
  EXPECT_EQ(full->Nickname, "Womo");
  EXPECT_EQ(full->DisplacementCcm, 2300);
  EXPECT_DOUBLE_EQ(full->PowerKw, 103.5);
  EXPECT_EQ(full->KerbWeightKg, 2900);
  EXPECT_EQ(full->Seats, 4);
  EXPECT_EQ(full->Color, "weiss");
  EXPECT_EQ(full->Stammnummer, "123.456.789");
  EXPECT_EQ(full->TypeApproval, "1ZA123");
  EXPECT_EQ(full->PayloadKg, 600);
  EXPECT_EQ(full->TrailerLoadKg, 2000);
  EXPECT_TRUE(full->HasAusweis);

  auto bare = Q().getCar("bare");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->CurrentKm);
  EXPECT_FALSE(bare->EstimatedSellPrice);
  EXPECT_FALSE(bare->VIN);
  EXPECT_FALSE(bare->NewPrice);
  EXPECT_FALSE(bare->MFKCanton);
  EXPECT_FALSE(bare->MFKLastDate);
  EXPECT_FALSE(bare->PhotoUpdatedAt);
  EXPECT_FALSE(bare->FirstRegistration);
  EXPECT_FALSE(bare->Nickname);
  EXPECT_FALSE(bare->HasAusweis);

  auto missing = Q().getCar("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "get car: no rows in result set");
  EXPECT_TRUE(db::IsNoRows(missing.error()));
  // The analysis read has to fail for a missing vehicle as well, rather than return an analysis of
  // an empty one.
  EXPECT_FALSE(Q().GetCarWithAnalysis("nope"));
}

// Provokes one failure after another. The tables are dropped in the reverse of the order in which
// the list reads them, since an earlier missing table would hide the errors of the later ones.
TEST_F(QueriesTest, UnreadableRowsAndFailedQueries) {
  Car("a", "default", "2024-01-02 00:00:00");
  Car("b", "default", "2024-01-01 00:00:00");
  Entry({"ok", "a", "2024-01-01", "buy", 1, 0});
  Entry({"bad", "b", "someday", "fee", 1, 0});

  // One unparsable date fails the whole journal; the row isn't skipped, which would silently
  // falsify the costs.
  auto entries = Q().getEntries("b");
  ASSERT_FALSE(entries);
  EXPECT_EQ(entries.error().message, "scan entry: column date: invalid date \"someday\"");

  // The same row also fails the complete list, although vehicle "a" is readable. The message names
  // "b", so the vehicle with the bad row can be found.
  auto list = Q().ListCarsWithAnalysis("default");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message, "get entries for car b: scan entry: column date: invalid date \"someday\"");

  // Takes the bad row away first; otherwise the list would keep failing on the entries and never
  // reach the service records.
  Exec("DELETE FROM entries WHERE id = 'bad'");
  Exec("DROP TABLE service_records");
  list = Q().ListCarsWithAnalysis("default");
  ASSERT_FALSE(list);
  EXPECT_THAT(list.error().message, HasSubstr("get service records for car a: query service records: "));
  // Read singly, the vehicle gets the bare query error without the "for car" part that the list
  // puts in front.
  auto single = Q().GetCarWithAnalysis("b");
  ASSERT_FALSE(single);
  EXPECT_THAT(single.error().message, ::testing::StartsWith("query service records: "));

  // Service records are still missing too, so getting the entries error shows that entries are
  // read before them.
  Exec("DROP TABLE entries");
  list = Q().ListCarsWithAnalysis("default");
  ASSERT_FALSE(list);
  EXPECT_THAT(list.error().message, ::testing::StartsWith("get entries for car a: query entries: "));

  // The list needs this table even though no vehicle is shared here, and finding the vehicles
  // comes before reading any of their records.
  Exec("DROP TABLE car_shares");
  list = Q().ListCarsWithAnalysis("default");
  ASSERT_FALSE(list);
  EXPECT_THAT(list.error().message, ::testing::StartsWith("query cars: "));
}

// Midnight at +01:00 is 23:00 on 29 February in UTC. The day has to be taken as written;
// converting to UTC first would move the entry to the day before.
TEST_F(QueriesTest, DatesWrittenAsTimeStampsKeepTheirDay) {
  Car("c");
  Entry({"e", "c", "2024-03-01T00:00:00+01:00", "fee", 1, 0});
  auto e = Q().GetEntry("e");
  ASSERT_TRUE(e) << e.error().message;
  EXPECT_EQ(e->Date, model::Date::FromCivil(2024, 3, 1));
}

// ---- Related records ----

TEST_F(QueriesTest, RecurringCharges) {
  Car("c");
  // "late" is inserted first but created later, so the expected order can't come from insertion.
  Exec("INSERT INTO recurring_charges (id, car_id, category, amount, period, start_date, end_date, created_at) "
       "VALUES ('late', 'c', 'tax', 400, 'year', '2024-01-01', '2024-12-31', '2024-02-01 00:00:00'), "
       "('open', 'c', 'insurance', 90, 'month', NULL, NULL, '2024-01-01 00:00:00')");
  auto charges = Q().getRecurringCharges("c");
  ASSERT_TRUE(charges) << charges.error().message;
  ASSERT_EQ(charges->size(), 2u);
  EXPECT_EQ((*charges)[0].ID, "open") << "oldest first";
  EXPECT_FALSE((*charges)[0].StartDate);
  EXPECT_FALSE((*charges)[0].EndDate);
  EXPECT_EQ((*charges)[1].StartDate, model::Date::FromCivil(2024, 1, 1));
  EXPECT_EQ((*charges)[1].EndDate, model::Date::FromCivil(2024, 12, 31));
  EXPECT_EQ((*charges)[1].Period, "year");

  auto one = Q().GetRecurringCharge("late");
  ASSERT_TRUE(one);
  EXPECT_DOUBLE_EQ(one->Amount, 400);
  auto missing = Q().GetRecurringCharge("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "get recurring charge: no rows in result set");
  EXPECT_TRUE(db::IsNoRows(missing.error()));

  // A vehicle without charges, even an unknown one, gives an empty list, while reading a single
  // missing charge above is an error.
  auto none = Q().getRecurringCharges("other");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(QueriesTest, ServiceIntervals) {
  Car("c");
  // An interval may be limited by time alone, as "b" is with 0 km. "a" has never been serviced, so
  // its last kilometres and date must stay unset and not read as 0.
  Exec("INSERT INTO service_intervals (id, car_id, item, every_km, every_months, last_km, last_date, created_at) "
       "VALUES ('b', 'c', 'brake_fluid', 0, 24, 12000, '2023-05-01', '2024-01-02 00:00:00'), "
       "('a', 'c', 'oil_change', 15000, 12, NULL, NULL, '2024-01-01 00:00:00')");
  auto intervals = Q().getServiceIntervals("c");
  ASSERT_TRUE(intervals);
  ASSERT_EQ(intervals->size(), 2u);
  EXPECT_EQ((*intervals)[0].ID, "a");
  EXPECT_EQ((*intervals)[0].EveryKm, 15000);
  EXPECT_FALSE((*intervals)[0].LastKm);
  EXPECT_FALSE((*intervals)[0].LastDate);
  EXPECT_EQ((*intervals)[1].LastKm, 12000);
  EXPECT_EQ((*intervals)[1].LastDate, model::Date::FromCivil(2023, 5, 1));

  auto missing = Q().GetServiceInterval("nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "get service interval: no rows in result set");
  EXPECT_TRUE(db::IsNoRows(missing.error()));
  EXPECT_EQ(Q().GetServiceInterval("b")->Item, "brake_fluid");
}

// The date decides first: "earlier" was created last of the three and still leads. The two
// readings of the same day are then ordered by creation, against their insertion order.
TEST_F(QueriesTest, BatteryReadingsByDateThenCreation) {
  Car("c");
  Exec("INSERT INTO battery_readings (id, car_id, date, km, soh_pct, source, note, created_at) VALUES "
       "('second', 'c', '2024-05-01', NULL, 95, 'obd', NULL, '2024-05-01 12:00:00'), "
       "('first', 'c', '2024-05-01', 30000, 96, 'dashboard', 'Werkstatt', '2024-05-01 08:00:00'), "
       "('earlier', 'c', '2023-01-01', 10000, 99, 'certificate', '', '2024-06-01 00:00:00')");
  auto readings = Q().getBatteryReadings("c");
  ASSERT_TRUE(readings);
  std::vector<std::string> ids;
  for (const auto& r : *readings) ids.push_back(r.ID);
  EXPECT_THAT(ids, ElementsAre("earlier", "first", "second"));
  EXPECT_FALSE((*readings)[2].Km);
  // A NULL note reads as empty text, while the NULL kilometres just above stay unset.
  EXPECT_EQ((*readings)[2].Note, "");
  EXPECT_EQ((*readings)[1].Note, "Werkstatt");
  EXPECT_EQ((*readings)[1].Km, 30000);
}

TEST_F(QueriesTest, ServiceRecords) {
  Car("c");
  // "empty" and "odd" share a date, and their order is settled by the creation time, which the
  // index-based checks below rely on.
  Exec("INSERT INTO service_records (id, car_id, date, performed_km, scheduled_km, next_service_km, "
       "next_service_date, service_type, catalog_items, vendor, oil_spec, source, created_at, scan_asset_key) VALUES "
       "('full', 'c', '2022-01-01', 30000, 30000, 60000, '2024-01-01', 'Grosser Service', "
       "'[\"oil_change\",\"air_filter\"]', 'Garage', '0W-20', 'manual', '2022-01-02 00:00:00', 'scan/9'), "
       "('empty', 'c', '2023-01-01', NULL, NULL, NULL, NULL, '', '[]', '', '', 'booklet_ocr', "
       "'2023-01-02 00:00:00', NULL), "
       "('odd', 'c', '2023-01-01', NULL, NULL, NULL, NULL, '', 'not json', '', '', 'booklet_ocr', "
       "'2023-01-03 00:00:00', '')");
  auto records = Q().getServiceRecords("c");
  ASSERT_TRUE(records) << records.error().message;
  ASSERT_EQ(records->size(), 3u);
  const auto& full = (*records)[0];
  EXPECT_EQ(full.PerformedKm, 30000);
  EXPECT_EQ(full.ScheduledKm, 30000);
  EXPECT_EQ(full.NextServiceKm, 60000);
  EXPECT_EQ(full.NextServiceDate, model::Date::FromCivil(2024, 1, 1));
  EXPECT_THAT(full.CatalogItems, ElementsAre("oil_change", "air_filter"));
  EXPECT_EQ(full.Vendor, "Garage");
  EXPECT_EQ(full.OilSpec, "0W-20");
  EXPECT_EQ(full.Source, "manual");
  EXPECT_TRUE(full.HasScan);
  EXPECT_EQ((*records)[1].ID, "empty");
  EXPECT_FALSE((*records)[1].PerformedKm);
  EXPECT_FALSE((*records)[1].NextServiceDate);
  EXPECT_TRUE((*records)[1].CatalogItems.empty());
  EXPECT_FALSE((*records)[1].HasScan);
  EXPECT_EQ((*records)[2].ID, "odd");
  // Item text that isn't JSON gives an empty list and keeps the record, in contrast to an
  // unparsable entry date, which fails the read.
  EXPECT_TRUE((*records)[2].CatalogItems.empty());
  // An empty scan key counts as no scan, just like the NULL key of "empty".
  EXPECT_FALSE((*records)[2].HasScan);
}

TEST_F(QueriesTest, ChargeSourcesOfExactlyTheProfile) {
  Car("c");
  Exec("INSERT INTO charge_sources (id, profile_id, car_id, label, chf_per_kwh, created_at) VALUES "
       "('later', 'anna', 'c', 'Büro', 0.1, '2024-02-01 00:00:00'), "
       "('first', 'anna', NULL, 'Zuhause', 0.22, '2024-01-01 00:00:00')");
  auto anna = Q().ListChargeSources("anna");
  ASSERT_TRUE(anna);
  ASSERT_EQ(anna->size(), 2u);
  EXPECT_EQ((*anna)[0].ID, "first");
  EXPECT_FALSE((*anna)[0].CarID);
  EXPECT_DOUBLE_EQ((*anna)[0].ChfPerKwh, 0.22);
  EXPECT_EQ((*anna)[1].CarID, "c");
  auto ben = Q().ListChargeSources("ben");
  ASSERT_TRUE(ben);
  EXPECT_TRUE(ben->empty()) << "no fall-back to default's three sources";
  // These three aren't inserted by this test; they are already in the database the fixture
  // supplies. The count also shows that anna's two sources don't leak into default's list.
  auto def = Q().ListChargeSources("default");
  ASSERT_TRUE(def);
  EXPECT_EQ(def->size(), 3u);
}

TEST_F(QueriesTest, SharesNewestFirst) {
  Car("c");
  // The older share is inserted first, so returning rows in insertion order would fail the checks
  // below.
  Share("old", "c", "anna", "viewer", "2024-01-01 00:00:00");
  Share("new", "c", "ben", "editor", "2024-03-01 00:00:00");
  auto shares = Q().ListSharesForCar("c");
  ASSERT_TRUE(shares);
  ASSERT_EQ(shares->size(), 2u);
  EXPECT_EQ((*shares)[0].ID, "new");
  EXPECT_EQ((*shares)[0].ProfileID, "ben");
  EXPECT_EQ((*shares)[0].Role, "editor");
  EXPECT_EQ((*shares)[1].ID, "old");
}

}  // namespace
}  // namespace kamvoral::tco
