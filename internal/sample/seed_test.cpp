/*
 * Runs the seeding and the demo reset against a temporary database made anew for each test, then
 * checks the result with SQL, captured log lines and the compiled-in photo bytes. The fixture owns
 * the database and gives the tests short helpers for counts, single values and statements. The set
 * of entry ids serves as the fingerprint of one seeding: an equal set means nothing was touched, a
 * disjoint one means the rows were written anew. Triggers that abort one chosen insert make a
 * seeding fail half way, which shows that the transaction rolls back. The expected totals follow
 * from the sample data and recur in several tests, so a change to the fleet has to be carried
 * through all of them.
 */
#include "internal/sample/seed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <set>

#include "internal/assets/blobstore.h"
#include "internal/db/testing.h"
#include "internal/model/date.h"
#include "internal/sample/photos.h"
#include "internal/base/log_capture.h"

namespace kamvoral::sample {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The nine vehicles with pictures. With a thumbnail and a full size each they give the 18 rows
// expected in car_assets; q4etron and r12 are the two of the eleven without.
const char* const kPictured[] = {"530d", "9-5", "9000", "alpina", "e30",
                                 "e61", "merct1", "pug", "saab"};

// GoogleTest builds a new fixture object for each test, so no test sees the rows, triggers or
// closed connection left by another.
class SeedTest : public ::testing::Test {
 protected:
  // Has to stay declared before db, because members are initialised in this order and db is taken
  // from it.
  std::unique_ptr<db::testing::TempDB> t = db::testing::NewTempDB();
  std::shared_ptr<db::DB> db = t->db;

  // A failed query gives -1, which no COUNT can return, so the caller's comparison fails as well.
  // EXPECT is used because the ASSERT macros need a function returning void.
  int64_t Count(const std::string& sql) {
    auto row = db->QueryRow(sql);
    EXPECT_TRUE(row.has_value()) << sql << ": " << (row ? "" : row.error().message);
    return row ? row->Int(0) : -1;
  }
  // SQL NULL comes back as the text "NULL", so a test can tell it from an empty column. A failed
  // query returns the same text but has already been recorded as a failure.
  std::string Text(const std::string& sql) {
    auto row = db->QueryRow(sql);
    EXPECT_TRUE(row.has_value()) << sql;
    return row && !row->IsNull(0) ? row->Text(0) : "NULL";
  }
  // Seeding gives entries new ids each time, so comparing two of these sets tells kept rows from
  // rewritten ones, which a count alone cannot do.
  std::set<std::string> EntryIDs() {
    std::set<std::string> ids;
    auto rows = db->Query("SELECT id FROM entries");
    EXPECT_TRUE(rows.has_value());
    if (rows) {
      for (const auto& r : *rows) ids.insert(r.Text(0));
    }
    return ids;
  }
  // A failing ASSERT leaves only this helper, not the test that called it; the failure is recorded
  // and the test goes on.
  void Exec(const std::string& sql) {
    auto r = db->Exec(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().message;
  }
};

// The local calendar day, shifted by a number of days, for columns that are filled relative to the
// day of seeding. tm_year counts from 1900 and tm_mon from 0, so 124, 0 and 31 stand for 31
// January 2024, and an offset of 1 leads to 1 February.
std::string LocalDay(int offset_days) {
  std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&secs, &tm);
  auto d = model::Date::FromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return model::FormatDate(d.AddDays(offset_days));
}

// The plain first run: an empty database is filled without force, so the log must not speak of
// truncating.
TEST_F(SeedTest, EmptyDatabaseGetsTheFleet) {
  log::LogCapture logs;
  ASSERT_TRUE(Seed(db, false));
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"seeding database with sample fleet\""));
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"database seeded successfully\" cars=11"));
  EXPECT_THAT(logs.Text(), Not(HasSubstr("truncating")));

  EXPECT_EQ(
      Count("SELECT COUNT(*) FROM cars WHERE owner_profile_id = 'default' AND currency = 'CHF'"),
      11);
  // Every vehicle is insured; all but the electric car pay tax.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM recurring_charges WHERE period = 'year'"), 21);
  // 11 insurance rows and 10 tax rows make up the 21 above. The electric car is the one with a
  // single charge, as the next check shows.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM recurring_charges WHERE category = 'insurance'"), 11);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM recurring_charges WHERE car_id = 'q4etron'"), 1);
  // The sample charges are open-ended, with neither a start nor an end date. 26 characters is the
  // text length of a ULID, the form expected of generated ids.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM recurring_charges WHERE start_date IS NOT NULL "
                  "OR end_date IS NOT NULL OR length(id) != 26"), 0);
  // Nine vehicles with a thumbnail and a full-size photo.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM car_assets WHERE key LIKE 'car-photo/default/%' "
                  "AND content_type = 'image/jpeg'"), 18);
  // The photo time is set just for the nine vehicles with pictures and stays NULL for the other
  // two, so the column can tell whether there is a photo to show.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM cars WHERE photo_updated_at IS NOT NULL"), 9);
  EXPECT_EQ(Text("SELECT photo_updated_at FROM cars WHERE id = 'q4etron'"), "NULL");
  EXPECT_EQ(Text("SELECT photo_updated_at FROM cars WHERE id = 'r12'"), "NULL");

  EXPECT_EQ(Count("SELECT COUNT(*) FROM entries WHERE car_id = 'pug'"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM entries WHERE car_id = 'r12' AND category = 'fuel'"), 6);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM entries WHERE length(id) != 26"), 0);
  // The unit is the empty text outside energy fills.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM entries WHERE unit IS NULL"), 0);
  // Quantity and distance are NULL outside energy fills while the unit is empty text, so the two
  // kinds of absence need different tests.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM entries WHERE category NOT IN ('fuel', 'electricity') "
                  "AND (unit != '' OR quantity IS NOT NULL OR distance IS NOT NULL)"), 0);
}

// Checks one entry with fixed values exactly, and the generated amounts only by their number, step
// and range, because their values are not fixed here.
TEST_F(SeedTest, TheHandWrittenEntryAndTheWorkshopAmounts) {
  ASSERT_TRUE(Seed(db, false));
  // The IS NULL expressions come back as the integers 1 or 0, so a missing quantity or distance
  // can be compared like the other columns.
  auto rows = db->Query(
      "SELECT date, category, amount, km, quantity IS NULL, unit, distance IS NULL FROM entries "
      "WHERE car_id = 'merct1' AND "
      "description = 'Wohnmobilausbau (Möbel, Küche, Sanitär, Elektrik)'");
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  const auto& r = (*rows)[0];
  EXPECT_EQ(r.Text(0), "2021-05-01");
  EXPECT_EQ(r.Text(1), "upgrade");
  EXPECT_EQ(r.Real(2), 71500);
  EXPECT_EQ(r.Int(3), 17770);
  EXPECT_EQ(r.Int(4), 1);
  EXPECT_EQ(r.Text(5), "");
  EXPECT_EQ(r.Int(6), 1);
  // Generated workshop-type amounts: multiples of 5 inside each vehicle's range.
  struct Range {
    const char* id;
    double min, max;
    // Number of workshop-type entries the vehicle must have. The 9 of merct1 leave out the fixed
    // conversion entry, and the 16 of saab come up again in the reset test.
    int count;
  } ranges[] = {{"saab", 80, 2200, 16}, {"e30", 200, 450, 1}, {"9-5", 150, 400, 1},
                {"e61", 300, 1800, 4},  {"merct1", 90, 2700, 9}, {"alpina", 200, 2900, 6},
                {"530d", 250, 1400, 6}, {"q4etron", 150, 900, 2}, {"r12", 150, 450, 2}};
  // The amount 71500 is excluded in the query because it lies far above the 2700 that bounds the
  // generated amounts of merct1. The id is named in the trace, since the same checks run for nine
  // vehicles.
  for (const auto& g : ranges) {
    SCOPED_TRACE(g.id);
    auto amounts = db->Query(
        "SELECT amount FROM entries WHERE car_id = ? AND category IN "
        "('werkstatt', 'upgrade', 'tires', 'other') AND amount != 71500",
        {g.id});
    ASSERT_TRUE(amounts.has_value());
    EXPECT_EQ(amounts->size(), static_cast<size_t>(g.count));
    for (const auto& a : *amounts) {
      // Multiples of 5 of this size are exact in a double, so the remainder can be compared with
      // 0.0 without a tolerance.
      EXPECT_EQ(std::fmod(a.Real(0), 5.0), 0.0) << a.Real(0);
      EXPECT_GE(a.Real(0), g.min);
      EXPECT_LE(a.Real(0), g.max);
    }
  }
}

// Looks at two vehicles column by column, a sold one and one with an estimated price and
// inspection dates, and then counts across the fleet how many rows carry the optional columns.
TEST_F(SeedTest, VehicleRows) {
  ASSERT_TRUE(Seed(db, false));
  auto row = db->QueryRow(
      "SELECT name, current_km, estimated_sell_price IS NULL, new_price IS NULL, kerb_weight_kg, "
      "payload_kg, trailer_load_kg, first_registration, length(vin), license_plate, "
      "stammnummer IS NOT NULL AND type_approval IS NOT NULL, vehicle_group, category, "
      "drivetrain, mfk_canton IS NULL, nickname IS NULL, gross_weight_kg "
      "FROM cars WHERE id = 'merct1'");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Text(0), "Mercedes-Benz T1 310 4x4");
  EXPECT_EQ(row->Int(1), 75000);  // sale km of a sold vehicle
  // A sold vehicle has no estimated price any more, and its new price is unknown; both must be
  // NULL and not 0.
  EXPECT_EQ(row->Int(2), 1);
  EXPECT_EQ(row->Int(3), 1);
  EXPECT_EQ(row->Int(4), 2800);
  EXPECT_EQ(row->Int(5), 700);
  EXPECT_EQ(row->Int(6), 2000);
  EXPECT_EQ(row->Text(7), "1992-03-26");
  // The VIN is checked by its standard length of 17 and the plate by its canton prefix, not by
  // their full text.
  EXPECT_EQ(row->Int(8), 17);
  EXPECT_EQ(row->Text(9).substr(0, 3), "BE ");
  EXPECT_EQ(row->Int(10), 1);
  EXPECT_EQ(row->Text(11), "rv");
  EXPECT_EQ(row->Text(12), "kastenwagen");
  EXPECT_EQ(row->Text(13), "diesel");
  EXPECT_EQ(row->Int(14), 1);
  EXPECT_EQ(row->Int(15), 1);
  EXPECT_EQ(row->Int(16), 3500);

  auto alpina = db->QueryRow(
      "SELECT current_km, estimated_sell_price, mfk_canton, mfk_last_date, mfk_next_due, "
      "new_price, power_kw, emission_class, color, is_collector_vehicle FROM cars "
      "WHERE id = 'alpina'");
  ASSERT_TRUE(alpina.has_value());
  EXPECT_EQ(alpina->Int(0), 250000);
  EXPECT_EQ(alpina->Real(1), 11500);
  EXPECT_EQ(alpina->Text(2), "BE");
  // Inspection dates move with the day of seeding, so the demo data does not age: the last one
  // lies 620 days back and the next 470 days ahead, 1090 days apart.
  EXPECT_EQ(alpina->Text(3), LocalDay(-620));
  EXPECT_EQ(alpina->Text(4), LocalDay(470));
  EXPECT_EQ(alpina->Real(5), 92000);
  EXPECT_EQ(alpina->Real(6), 265);
  EXPECT_EQ(alpina->Int(7), 5);
  EXPECT_EQ(alpina->Text(8), "Alpinweiss III");
  EXPECT_EQ(alpina->Int(9), 0);

  EXPECT_EQ(Count("SELECT COUNT(*) FROM cars WHERE mfk_canton IS NOT NULL"), 2);
  EXPECT_EQ(
      Count("SELECT COUNT(*) FROM cars WHERE is_collector_vehicle = 1 AND is_historical = 1"), 4);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM cars WHERE vin IS NOT NULL"), 5);
  // Joining both numbers in SQL lets one comparison cover them, including the text form SQLite
  // gives each.
  EXPECT_EQ(
      Text("SELECT price_per_kwh || '/' || consumption_kwh100km FROM cars WHERE id = 'q4etron'"),
      "0.28/18.5");
}

// Compares the stored bytes with the compiled-in ones for both sizes of each pictured vehicle, 18
// comparisons in all.
TEST_F(SeedTest, PhotosAreTheCompiledInPictures) {
  ASSERT_TRUE(Seed(db, false));
  assets::BlobStore store(db);
  for (const char* id : kPictured) {
    for (const char* size : {"thumb", "full"}) {
      SCOPED_TRACE(std::string(id) + " " + size);
      // The same file name ends both keys: e30-thumb.jpg is looked up as seed_assets/e30-thumb.jpg
      // among the pictures and as car-photo/default/e30-thumb.jpg in the blob store.
      const std::string name = std::string(id) + "-" + size + ".jpg";
      const std::string_view want = SeedAsset("seed_assets/" + name);
      // An unknown asset name yields an empty view instead of an error, so a missing picture has
      // to be caught here before its bytes are compared.
      ASSERT_GT(want.size(), 1000u);
      EXPECT_EQ(want.substr(0, 3), std::string_view("\xFF\xD8\xFF"));  // JPEG
      auto got = store.Get({}, "car-photo/default/" + name);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, want);
    }
  }
  EXPECT_TRUE(SeedAsset("seed_assets/q4etron-thumb.jpg").empty());
  EXPECT_TRUE(SeedAsset("").empty());
}

TEST_F(SeedTest, SecondSeedWithoutForceChangesNothing) {
  ASSERT_TRUE(Seed(db, false));
  const auto before = EntryIDs();
  // Capturing starts after the first seeding; otherwise its success message would break the check
  // that none was written.
  log::LogCapture logs;
  ASSERT_TRUE(Seed(db, false));
  EXPECT_THAT(logs.Text(), HasSubstr("level=INFO msg=\"database already seeded, skipping\""));
  EXPECT_THAT(logs.Text(), Not(HasSubstr("seeded successfully")));
  EXPECT_EQ(EntryIDs(), before);
  // Any vehicle counts, whoever owns it.
  Exec("DELETE FROM cars");
  Exec("INSERT INTO profiles (id, name) VALUES ('p2', 'Zweit')");
  // Now the default profile owns no vehicle and p2 owns one. If the check looked at the default
  // profile alone, the next call would add eleven more and the count would be 12.
  Exec("INSERT INTO cars (id, name, owner_profile_id) VALUES ('mine', 'Eigenes', 'p2')");
  ASSERT_TRUE(Seed(db, false));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM cars"), 1);
}

// Gives a second profile a vehicle, an entry, a share and a setting, to show how far the forced
// delete reaches: across profiles, but just through what hangs on a vehicle.
TEST_F(SeedTest, ForceReplacesTheFleetOfEveryProfile) {
  ASSERT_TRUE(Seed(db, false));
  const auto before = EntryIDs();
  // Taken before the foreign entry e1 is added, so the later equality also proves that e1 is gone.
  const int64_t entries = Count("SELECT COUNT(*) FROM entries");
  Exec("INSERT INTO profiles (id, name) VALUES ('p2', 'Zweit')");
  Exec("INSERT INTO cars (id, name, owner_profile_id) VALUES ('mine', 'Eigenes', 'p2')");
  Exec("INSERT INTO entries (id, car_id, date, description, category, amount, km) "
       "VALUES ('e1', 'mine', '2024-01-01', 'Kauf', 'buy', 1000, 10)");
  // The share points at pug, which is inserted again under the same id. It must still vanish,
  // because it hung on the deleted row.
  Exec("INSERT INTO car_shares (id, car_id, profile_id, role) "
       "VALUES ('s1', 'pug', 'p2', 'viewer')");
  Exec("INSERT INTO settings (profile_id, key, value) VALUES ('p2', 'locale', 'fr')");

  log::LogCapture logs;
  ASSERT_TRUE(Seed(db, true));
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"force flag set, truncating tables\""));
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"database seeded successfully\" cars=11"));

  EXPECT_EQ(Count("SELECT COUNT(*) FROM cars"), 11);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM cars WHERE id = 'mine'"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM car_shares"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM recurring_charges"), 21);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM entries"), entries);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM car_assets"), 18);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM cars WHERE photo_updated_at IS NOT NULL"), 9);
  // New rows, not the old ones kept.
  for (const auto& id : EntryIDs()) EXPECT_EQ(before.count(id), 0u);
  // What is not a vehicle's stays.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM settings WHERE profile_id = 'p2'"), 1);
}

// A forced seeding that fails half way leaves the old data, not an empty database.
TEST_F(SeedTest, FailedForcedSeedKeepsTheOldData) {
  ASSERT_TRUE(Seed(db, false));
  const auto before = EntryIDs();
  // Aborts at the charge of one vehicle, when the old rows have already been deleted inside the
  // transaction. Without a rollback the counts below would show a loss.
  Exec("CREATE TRIGGER refuse_tax BEFORE INSERT ON recurring_charges WHEN NEW.car_id = 'e61' "
       "BEGIN SELECT RAISE(ABORT, 'no charges today'); END");
  auto st = Seed(db, true);
  ASSERT_FALSE(st);
  // The message carries both the step with its vehicle and the text raised by the trigger, so the
  // cause is not lost in the wrapping.
  EXPECT_THAT(st.error().message, HasSubstr("insert charge for car e61: "));
  EXPECT_THAT(st.error().message, HasSubstr("no charges today"));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM cars"), 11);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM recurring_charges"), 21);
  EXPECT_EQ(EntryIDs(), before);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM car_assets"), 18);
  // The connection is usable and outside any transaction afterwards.
  Exec("DROP TRIGGER refuse_tax");
  // SQLite refuses to begin a transaction inside an open one, so this call succeeds only if the
  // failed one was really ended.
  ASSERT_TRUE(Seed(db, true));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM cars"), 11);
}

// The pattern matches the full-size photo of e30 but not its thumbnail. The empty car_assets
// afterwards shows that the blob writes belong to the same transaction as the vehicle rows.
TEST_F(SeedTest, FailureOnAnEmptyDatabaseLeavesItEmpty) {
  Exec("CREATE TRIGGER refuse_photo BEFORE INSERT ON car_assets WHEN NEW.key LIKE '%/e30-full.jpg' "
       "BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  auto st = Seed(db, false);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, HasSubstr("insert car photo full e30: "));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM cars"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM car_assets"), 0);
}

// Each function must report the first step it takes. The reset names its settings step, so it
// stops there and never gets to the seeding.
TEST_F(SeedTest, ClosedDatabase) {
  ASSERT_TRUE(db->Close());
  auto st = Seed(db, false);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().message, HasSubstr("check existing cars: "));
  auto reset = ResetDemo(db);
  ASSERT_FALSE(reset);
  EXPECT_THAT(reset.error().message, HasSubstr("reset settings: "));
}

TEST_F(SeedTest, ResetDemoClearsTheDefaultProfileOnly) {
  ASSERT_TRUE(Seed(db, false));
  Exec("INSERT INTO profiles (id, name, password_hash) VALUES ('p2', 'Zweit', 'hash2')");
  Exec("UPDATE profiles SET password_hash = 'hash' WHERE id = 'default'");
  // OR REPLACE is needed because a new database may already hold a row for the same profile and
  // key.
  Exec("INSERT OR REPLACE INTO settings (profile_id, key, value) VALUES "
       "('default', 'locale', 'it'), ('default', 'ocr_api_key', 'x'), ('p2', 'locale', 'fr')");
  // Gives both profiles a passkey user and a passkey. The first letter of the id picks distinct
  // bytes: handle 0102 and credential 04 for default, 0103 and 05 for p2.
  for (const char* p : {"default", "p2"}) {
    Exec(std::string("INSERT INTO webauthn_users (id, rpid, profile_id, handle) VALUES ('u-") + p +
         "', 'localhost', '" + p + "', x'01" + (p[0] == 'd' ? "02" : "03") + "')");
    Exec(std::string("INSERT INTO webauthn_credentials (id, rpid, profile_id, credential_id, "
                     "public_key, name) VALUES ('c-") + p + "', 'localhost', '" + p + "', x'0" +
         (p[0] == 'd' ? "4" : "5") + "', x'06', 'Schlüssel')");
  }
  // Damages the fleet in two ways, a vehicle without its entries and an extra one of another
  // profile, so that just a forced reseeding can bring back the expected counts.
  Exec("DELETE FROM entries WHERE car_id = 'saab'");
  Exec("INSERT INTO cars (id, name, owner_profile_id) VALUES ('mine', 'Eigenes', 'p2')");

  ASSERT_TRUE(ResetDemo(db));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM settings WHERE profile_id = 'default'"), 0);
  EXPECT_EQ(Text("SELECT password_hash FROM profiles WHERE id = 'default'"), "NULL");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM webauthn_credentials WHERE profile_id = 'default'"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM webauthn_users WHERE profile_id = 'default'"), 0);
  // The other profile keeps its own rows, but not its vehicles.
  EXPECT_EQ(Text("SELECT password_hash FROM profiles WHERE id = 'p2'"), "hash2");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM settings WHERE profile_id = 'p2'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM webauthn_credentials WHERE profile_id = 'p2'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM webauthn_users WHERE profile_id = 'p2'"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM cars"), 11);
  // The 16 workshop-type entries of saab from the range table plus its two others.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM entries WHERE car_id = 'saab'"), 1 + 16 + 1);
}

}  // namespace
}  // namespace kamvoral::sample
