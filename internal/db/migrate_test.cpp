// The schema as a file format: a new file, files at earlier versions, and a broken migration.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "internal/base/log.h"
#include "internal/db/db.h"
#include "internal/db/testing.h"

namespace kamvoral::db {
namespace {

using testing::NewTempDB;
using testing::TempDir;

// Collects the log lines written while it lives.
class LogCapture {
 public:
  // Sends the process-wide log output to a file in this object's own directory. O_TRUNC starts the
  // file empty, so the versions read back later are those logged since construction.
  LogCapture() {
    fd_ = ::open(dir_.File("log").c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    log::SetOutputFd(fd_);
  }
  // The logger goes back to descriptor 1 before the file is closed, so it never holds a closed
  // descriptor. Output returns to stdout whatever it was before, so two captures must not overlap:
  // the one that ends first would cut off the other.
  ~LogCapture() {
    log::SetOutputFd(1);
    ::close(fd_);
  }
  // Opens the file anew through a separate stream on each call. That reads from the start without
  // moving the offset of fd_, so it can be called repeatedly while logging goes on.
  std::string Text() const {
    std::ifstream in(dir_.File("log"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Versions of the "running migration" lines, in the order logged.
  std::vector<int> Migrations() const {
    std::vector<int> out;
    // The mark ends right where the number begins. For "version=27 name=..." stoi reads 27 and
    // stops at the space. The search resumes one character past the last hit, so each line is
    // counted once. If the log format changes, this text must change with it, or the list comes
    // back empty.
    const std::string mark = "msg=\"running migration\" version=";
    std::string text = Text();
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
      out.push_back(std::stoi(text.substr(at + mark.size())));
    }
    return out;
  }

 private:
  // A member, so it exists before the constructor body opens the log in it and is destroyed after
  // the destructor body has closed the descriptor.
  TempDir dir_;
  int fd_;
};

// Accepts lowercase digits only, so an id written with uppercase hex fails, as does one with
// dashes or any length other than 32.
bool IsHex32(const std::string& s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A file brought to the state after the first n migrations of the list.
std::shared_ptr<DB> OpenAt(const std::string& path, size_t n) {
  // n counts list positions, not version numbers. The list runs 1 to 26, then 28, 27, 29 and on,
  // so the first 26 or the first 45 entries are versions 1 to 26 or 1 to 45, but n = 27 would give
  // 1 to 26 plus 28. A failed open is reported here and yields null.
  auto db = OpenWith(path, Migrations().first(n));
  EXPECT_TRUE(db) << db.error().message;
  return db ? *db : nullptr;
}

void MustExec(DB& db, std::string_view sql) {
  auto st = db.Acquire()->ExecScript(sql);
  ASSERT_TRUE(st) << st.error().message << "\n" << sql;
}

// A failed query gives -1, which no count(*) can return, so the caller's comparison fails too
// instead of passing by chance on 0.
int64_t Count(DB& db, const std::string& sql) {
  auto r = db.QueryRow(sql);
  EXPECT_TRUE(r) << r.error().message << "\n" << sql;
  return r ? r->Int(0) : -1;
}

// Reads the first column as text. The marker returned on failure differs from the values the tests
// expect, so an error can't look like a match.
std::string Text(DB& db, const std::string& sql) {
  auto r = db.QueryRow(sql);
  EXPECT_TRUE(r) << r.error().message << "\n" << sql;
  return r ? r->Text(0) : "<error>";
}

// "name TYPE [NN] [=default] [PKn]" for every column, in table order.
std::vector<std::string> Columns(DB& db, const std::string& table) {
  std::vector<std::string> out;
  auto rows = db.Query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
                       {table});
  for (const Row& r : *rows) {
    std::string c = r.Text(0) + " " + r.Text(1);
    if (r.Int(2)) c += " NN";
    if (!r.IsNull(3)) c += " =" + r.Text(3);
    // pk is 0 for a column outside the primary key and otherwise its position in the key, counted
    // from 1. In settings, profile_id therefore gets PK1 and key gets PK2.
    if (r.Int(4)) c += " PK" + std::to_string(r.Int(4));
    out.push_back(c);
  }
  return out;
}

// Opens the same path twice. The first open must run the complete list in list order; the second
// must find it recorded and run nothing.
TEST(Migrate, NewFileGetsEveryMigrationInListOrder) {
  TempDir dir;
  std::string path = dir.File("kamvoral.db");
  {
    // The block ends the first capture before the second one starts further down; otherwise this
    // destructor would point the logger back at stdout while the second is collecting. Within the
    // block, db is declared after log and so is released first.
    LogCapture log;
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().message;
    std::vector<int> want;
    // Version 28 stands before 27 in the list, and the runner must follow the list, not the
    // numbers. 26 + 2 + 20 versions make the 48 rows expected in schema_migrations. A migration
    // added to the list changes this loop and the counts below.
    for (int v = 1; v <= 26; v++) want.push_back(v);
    want.push_back(28);
    want.push_back(27);
    for (int v = 29; v <= 48; v++) want.push_back(v);
    EXPECT_EQ(log.Migrations(), want);
    EXPECT_NE(log.Text().find(
                  "msg=\"running migration\" version=27 "
                  "name=\"car_shares — §1 group/share visibility across profiles\""),
              std::string::npos);
    EXPECT_EQ(Count(**db, "SELECT count(*) FROM schema_migrations"), 48);
    // SQLite's own tables, whose names start with sqlite_, are left out. The 20 includes
    // schema_migrations itself.
    EXPECT_EQ(Count(**db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' "
                          "AND name NOT LIKE 'sqlite_%'"),
              20);
  }
  LogCapture again;
  auto db = Open(path);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_TRUE(again.Migrations().empty()) << again.Text();
  EXPECT_EQ(Count(**db, "SELECT count(*) FROM schema_migrations"), 48);
}

// Pins the schema column by column after the full list has run. Order counts too: ALTER TABLE ADD
// COLUMN appends, so a column's place shows when it joined the table. A deliberate schema change
// has to be entered here as well.
TEST(Migrate, FinalColumns) {
  auto t = NewTempDB();
  auto& db = *t->db;
  const std::string now = " =CURRENT_TIMESTAMP";
  // "id TEXT PK1" carries no NN because SQLite doesn't make a non-integer primary key NOT NULL by
  // itself; the flag shows up where the column declares it, as in settings. CURRENT_TIMESTAMP
  // stands without quotes since it is a keyword, not a string.
  std::map<std::string, std::vector<std::string>> want = {
      {"cars",
       {"id TEXT PK1", "name TEXT NN", "fuel_consumption_l100km REAL NN =8.0",
        "fuel_price_per_l REAL NN =1.95", "currency TEXT NN ='CHF'", "current_km INTEGER",
        "estimated_sell_price REAL", "created_at DATETIME NN" + now,
        "updated_at DATETIME NN" + now, "make TEXT NN =''", "model TEXT NN =''",
        "model_year INTEGER NN =0", "category TEXT NN ='sedan'", "photo_updated_at DATETIME",
        "vin TEXT", "new_price REAL", "mfk_canton TEXT", "mfk_last_date DATE",
        "mfk_next_due DATE", "mfk_convocation_date DATE", "is_historical INTEGER NN =0",
        "owner_profile_id TEXT", "driving_style REAL NN =0.5", "drivetrain TEXT NN =''",
        "consumption_kwh100km REAL NN =0", "price_per_kwh REAL NN =0",
        "electric_share REAL NN =0.5", "electric_range_km REAL NN =0",
        "depreciation_method TEXT NN ='manual'", "is_collector_vehicle INTEGER NN =0",
        "vehicle_group TEXT NN ='car'", "gross_weight_kg INTEGER NN =0",
        "emission_class INTEGER NN =0", "is_primary INTEGER NN =0", "first_registration DATE",
        "license_plate TEXT", "nickname TEXT", "displacement_ccm INTEGER NN =0",
        "power_kw REAL NN =0", "kerb_weight_kg INTEGER NN =0", "seats INTEGER NN =0",
        "color TEXT", "stammnummer TEXT", "type_approval TEXT", "payload_kg INTEGER NN =0",
        "trailer_load_kg INTEGER NN =0", "scan_asset_key TEXT"}},
      {"entries",
       {"id TEXT PK1", "car_id TEXT NN", "date DATE NN", "description TEXT NN", "amount REAL NN",
        "km INTEGER NN", "created_at DATETIME NN" + now, "positions_json TEXT",
        "category TEXT NN =''", "quantity REAL", "unit TEXT", "distance INTEGER",
        "source_id TEXT", "service_items_json TEXT", "invoice_asset_key TEXT"}},
      {"settings",
       {"profile_id TEXT NN ='default' PK1", "key TEXT NN PK2", "value TEXT NN",
        "updated_at DATETIME NN" + now}},
      {"profiles",
       {"id TEXT PK1", "name TEXT NN", "email TEXT", "external_id TEXT",
        "is_default INTEGER NN =0", "created_at DATETIME NN" + now, "account_id TEXT",
        "password_hash TEXT"}},
      {"recurring_charges",
       {"id TEXT PK1", "car_id TEXT NN", "category TEXT NN", "amount REAL NN",
        "period TEXT NN ='year'", "start_date DATE", "end_date DATE",
        "created_at DATETIME NN" + now}},
      {"charge_sources",
       {"id TEXT PK1", "profile_id TEXT NN ='default'", "car_id TEXT", "label TEXT NN",
        "chf_per_kwh REAL NN =0", "created_at DATETIME NN" + now}},
      {"service_intervals",
       {"id TEXT PK1", "car_id TEXT NN", "item TEXT NN", "every_km INTEGER NN =0",
        "every_months INTEGER NN =0", "last_km INTEGER", "last_date DATE",
        "created_at DATETIME NN" + now}},
      {"battery_readings",
       {"id TEXT PK1", "car_id TEXT NN", "date DATE NN", "km INTEGER", "soh_pct REAL NN",
        "source TEXT NN", "note TEXT", "created_at DATETIME NN" + now}},
      {"car_shares",
       {"id TEXT PK1", "car_id TEXT NN", "profile_id TEXT NN", "role TEXT NN ='viewer'",
        "created_at DATETIME NN" + now}},
      {"accounts", {"id TEXT PK1", "email TEXT NN", "created_at DATETIME NN" + now}},
      {"account_settings",
       {"account_id TEXT NN PK1", "key TEXT NN PK2", "value TEXT NN",
        "updated_at DATETIME NN" + now}},
      {"app_secrets", {"key TEXT PK1", "value TEXT NN", "created_at DATETIME NN" + now}},
      {"webauthn_users",
       {"id TEXT PK1", "created_at DATETIME NN" + now, "rpid TEXT NN", "profile_id TEXT NN",
        "handle BLOB NN"}},
      {"webauthn_credentials",
       {"id TEXT PK1", "created_at DATETIME NN" + now, "last_used_at DATETIME", "rpid TEXT NN",
        "profile_id TEXT NN", "credential_id BLOB NN", "aaguid BLOB", "public_key BLOB NN",
        "attestation_type TEXT NN =''", "attestation_format TEXT NN =''", "attestation BLOB",
        "transport TEXT NN =''", "sign_count INTEGER NN =0", "clone_warning INTEGER NN =0",
        "attachment TEXT NN =''", "flags INTEGER NN =0", "present INTEGER NN =0",
        "verified INTEGER NN =0", "backup_eligible INTEGER NN =0",
        "backup_state INTEGER NN =0", "name TEXT NN"}},
      {"service_records",
       {"id TEXT PK1", "car_id TEXT NN", "date DATE NN", "performed_km INTEGER",
        "scheduled_km INTEGER", "next_service_km INTEGER", "next_service_date DATE",
        "service_type TEXT NN =''", "catalog_items TEXT NN ='[]'", "vendor TEXT NN =''",
        "oil_spec TEXT NN =''", "source TEXT NN ='booklet_ocr'",
        "created_at DATETIME NN" + now, "scan_asset_key TEXT"}},
      {"upload_staging",
       {"id TEXT PK1", "profile_id TEXT NN", "car_id TEXT NN", "filename TEXT NN =''",
        "content_type TEXT NN =''", "page_count INTEGER NN =1", "bytes BLOB NN",
        "created_at DATETIME NN" + now, "batch_id TEXT NN =''", "slot INTEGER NN =0",
        "thumb TEXT NN =''", "kind TEXT NN ='invoice'", "angle REAL NN =0",
        "crop TEXT NN =''"}},
      {"car_assets",
       {"key TEXT PK1", "data BLOB NN", "content_type TEXT NN ='image/jpeg'",
        "created_at DATETIME NN" + now}},
      {"sent_emails",
       {"id INTEGER PK1", "recipient TEXT NN", "subject TEXT NN", "status TEXT NN",
        "error TEXT", "created_at DATETIME NN"}},
      {"car_insights",
       {"car_id TEXT NN PK1", "locale TEXT NN PK2", "input_hash TEXT NN", "narrative TEXT NN",
        "source TEXT NN", "model TEXT", "generated_at DATETIME NN"}},
      {"schema_migrations", {"version INTEGER PK1", "applied_at DATETIME" + now}},
  };
  for (const auto& [table, cols] : want) EXPECT_EQ(Columns(db, table), cols) << table;
  // Ties this map to the table count in NewFileGetsEveryMigrationInListOrder. A new table raises
  // that count, and raising it here as well forces a column list for the table.
  EXPECT_EQ(want.size(), 20u);
}

// Compares the complete sets of foreign keys and named indexes as sorted strings, so an extra one
// fails the test just as a lost one does.
TEST(Migrate, FinalForeignKeysAndIndexes) {
  auto t = NewTempDB();
  auto& db = *t->db;
  auto keys = db.Query(
      "SELECT m.name || '.' || f.\"from\" || '>' || f.\"table\" || ' ' || f.on_delete "
      "FROM sqlite_schema m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table' "
      "ORDER BY 1");
  std::vector<std::string> got;
  for (const Row& r : *keys) got.push_back(r.Text(0));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "account_settings.account_id>accounts CASCADE",
                     "battery_readings.car_id>cars CASCADE",
                     "car_insights.car_id>cars CASCADE",
                     "car_shares.car_id>cars CASCADE",
                     "car_shares.profile_id>profiles CASCADE",
                     "cars.owner_profile_id>profiles NO ACTION",
                     "charge_sources.car_id>cars CASCADE",
                     "entries.car_id>cars CASCADE",
                     "profiles.account_id>accounts NO ACTION",
                     "recurring_charges.car_id>cars CASCADE",
                     "service_intervals.car_id>cars CASCADE",
                     "service_records.car_id>cars CASCADE",
                     "upload_staging.car_id>cars CASCADE",
                     "webauthn_credentials.profile_id>profiles CASCADE",
                     "webauthn_users.profile_id>profiles CASCADE",
                 }));

  // Indexes that SQLite creates itself for PRIMARY KEY and UNIQUE have no SQL text, so the IS NOT
  // NULL filter drops them. The inner ORDER BY seqno keeps the columns in index order:
  // idx_entries_date(car_id,date) serves a lookup by car, while the reverse order would not serve
  // it in the same way.
  auto idx = db.Query(
      "SELECT m.name || '(' || (SELECT group_concat(name, ',') FROM "
      "(SELECT name FROM pragma_index_info(m.name) ORDER BY seqno)) || ')' || "
      "CASE WHEN l.\"unique\" THEN ' unique' ELSE '' END || "
      "CASE WHEN l.partial THEN ' partial' ELSE '' END "
      "FROM sqlite_schema m JOIN pragma_index_list(m.tbl_name) l ON l.name = m.name "
      "WHERE m.type = 'index' AND m.sql IS NOT NULL ORDER BY 1");
  got.clear();
  for (const Row& r : *idx) got.push_back(r.Text(0));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "idx_battery_readings_car(car_id)",
                     "idx_car_shares_car_id(car_id)",
                     "idx_car_shares_profile_id(profile_id)",
                     "idx_charge_sources_profile(profile_id)",
                     "idx_entries_car_id(car_id)",
                     "idx_entries_date(car_id,date)",
                     "idx_profiles_account_id(account_id)",
                     "idx_profiles_external_id(external_id) unique partial",
                     "idx_recurring_charges_car(car_id)",
                     "idx_sent_emails_recipient_time(recipient,created_at)",
                     "idx_sent_emails_time(created_at)",
                     "idx_service_intervals_car(car_id)",
                     "idx_service_records_car(car_id,date)",
                     "idx_upload_staging_batch(profile_id,car_id,batch_id)",
                     "idx_upload_staging_created(created_at)",
                     "idx_upload_staging_scope(profile_id,car_id)",
                     "idx_webauthn_credentials_kid(rpid,credential_id) unique",
                     "idx_webauthn_credentials_profile(rpid,profile_id)",
                     "idx_webauthn_users_handle(rpid,handle) unique",
                     "idx_webauthn_users_profile(rpid,profile_id) unique",
                 }));
}

// Checks the rows that the migrations insert by themselves. Other tests build on them: AddCar
// relies on the 'default' profile, and the vehicle cascade test on the three charge sources.
TEST(Migrate, SeededRows) {
  auto t = NewTempDB();
  auto& db = *t->db;
  auto p = db.QueryRow("SELECT id, name, is_default, email, external_id, account_id, "
                       "password_hash, created_at FROM profiles");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Text(0), "default");
  EXPECT_EQ(p->Text(1), "Mein Profil");
  EXPECT_EQ(p->Int(2), 1);
  // Columns 3 to 6 are email, external_id, account_id and password_hash: the seeded profile starts
  // with no login data at all.
  for (size_t i = 3; i <= 6; i++) EXPECT_TRUE(p->IsNull(i)) << i;
  EXPECT_FALSE(p->IsNull(7));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM profiles"), 1);

  auto s = db.Query("SELECT profile_id, key, value FROM settings ORDER BY key");
  // Keying by setting name loses nothing, because the primary key is (profile_id, key) and the
  // loop checks that profile_id is 'default' on each row. Comparing whole maps also catches a
  // setting that was added or dropped.
  std::map<std::string, std::string> got;
  for (const Row& r : *s) {
    EXPECT_EQ(r.Text(0), "default");
    got[r.Text(1)] = r.Text(2);
  }
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"imputed_interest_rate", "0.03"},
                     {"depreciation_rate", "0.15"},
                     {"default_currency", "CHF"},
                     {"ocr_provider", "mistral"},
                     {"ocr_api_key", ""},
                     {"ocr_monthly_cap", "10"},
                     {"depreciation_year1_drop", "0.20"},
                     {"depreciation_annual_rate", "0.10"},
                     {"depreciation_ev_factor", "1.25"},
                     {"ai_enabled", "true"},
                 }));

  // The ids have no fixed value to compare with, so the rows are matched by position. Sorting by
  // price gives 0.18, 0.45, 0.60, the same order as the two arrays below.
  auto cs = db.Query("SELECT id, profile_id, car_id, label, chf_per_kwh FROM charge_sources "
                     "ORDER BY chf_per_kwh");
  ASSERT_EQ(cs->size(), 3u);
  const char* labels[] = {"Zuhause", "Öffentlich AC", "Öffentlich DC"};
  const double prices[] = {0.18, 0.45, 0.60};
  std::set<std::string> ids;
  for (size_t i = 0; i < 3; i++) {
    const Row& r = (*cs)[i];
    EXPECT_TRUE(IsHex32(r.Text(0))) << r.Text(0);
    ids.insert(r.Text(0));
    EXPECT_EQ(r.Text(1), "default");
    EXPECT_TRUE(r.IsNull(2));
    EXPECT_EQ(r.Text(3), labels[i]);
    EXPECT_DOUBLE_EQ(r.Real(4), prices[i]);
  }
  // A set drops duplicates, so a size of 3 proves that the generated ids differ from row to row.
  EXPECT_EQ(ids.size(), 3u);
}

// Names just the columns needed here: the other NOT NULL columns of cars have defaults. The owner
// must be an existing profile, or the foreign key rejects the row.
void AddCar(DB& db, const std::string& id, const std::string& owner = "default") {
  auto r = db.Exec("INSERT INTO cars (id, name, owner_profile_id) VALUES (?, ?, ?)",
                   {id, "Car " + id, owner});
  ASSERT_TRUE(r) << r.error().message;
}

// The CHECK on entries.category must accept the eleven current values and reject both the older
// 'service' and a missing category.
TEST(Schema, EntryCategoryIsChecked) {
  auto t = NewTempDB();
  auto& db = *t->db;
  AddCar(db, "c1");
  const char* insert =
      "INSERT INTO entries (id, car_id, date, description, amount, km, category) "
      "VALUES (?, 'c1', '2024-03-01', 'Service', 420, 1000, ?)";
  EXPECT_TRUE(db.Exec(insert, {"e1", "werkstatt"}));
  // 'service' was a valid value before the entry type and category were merged; the upgrade from
  // version 25 turns it into 'werkstatt'. New rows must not bring it back.
  auto old_kind = db.Exec(insert, {"e2", "service"});
  ASSERT_FALSE(old_kind);
  EXPECT_TRUE(IsConstraint(old_kind.error()));
  EXPECT_NE(old_kind.error().message.find("CHECK constraint failed"), std::string::npos);
  // Leaving the category out stores the column default '', which is not an allowed value. The
  // default thus makes the insert fail rather than supply a category, and writers must always name
  // one.
  auto none = db.Exec("INSERT INTO entries (id, car_id, date, description, amount, km) "
                      "VALUES ('e3', 'c1', '2024-03-01', '', 1, 1)");
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsConstraint(none.error()));
  for (const char* kind : {"buy", "sell", "werkstatt", "tires", "upgrade", "cleaning",
                           "parking_adhoc", "fee", "other", "fuel", "electricity"}) {
    // The "k-" prefix keeps these ids apart from e1, which already used 'werkstatt'; a clash on
    // the primary key would look like a rejected category.
    EXPECT_TRUE(db.Exec(insert, {std::string("k-") + kind, kind})) << kind;
  }
}

// Gives c1 a row in each table that refers to cars, deletes it, and checks what goes and what
// stays. c2 with its entry e2 is the control: a delete that ignored the car id would remove that
// as well.
TEST(Schema, DeletingAVehicleCascades) {
  auto t = NewTempDB();
  auto& db = *t->db;
  MustExec(db, "INSERT INTO profiles (id, name) VALUES ('p2', 'Anna')");
  AddCar(db, "c1");
  AddCar(db, "c2");
  MustExec(db, R"sql(
    INSERT INTO entries (id, car_id, date, description, amount, km, category)
      VALUES ('e1', 'c1', '2024-01-01', 'Kauf', 30000, 10, 'buy'),
             ('e2', 'c2', '2024-01-01', 'Kauf', 20000, 10, 'buy');
    INSERT INTO recurring_charges (id, car_id, category, amount) VALUES ('r1', 'c1', 'tax', 400);
    INSERT INTO service_intervals (id, car_id, item) VALUES ('i1', 'c1', 'oil');
    INSERT INTO battery_readings (id, car_id, date, soh_pct, source)
      VALUES ('b1', 'c1', '2024-01-01', 97, 'obd');
    INSERT INTO car_shares (id, car_id, profile_id, role) VALUES ('s1', 'c1', 'p2', 'editor');
    INSERT INTO service_records (id, car_id, date) VALUES ('sr1', 'c1', '2024-01-01');
    INSERT INTO upload_staging (id, profile_id, car_id, bytes) VALUES ('u1', 'default', 'c1', x'00');
    INSERT INTO car_insights (car_id, locale, input_hash, narrative, source, generated_at)
      VALUES ('c1', 'de', 'h', 'Text', 'heuristic', '2024-01-01 00:00:00');
    INSERT INTO charge_sources (id, car_id, label) VALUES ('cs1', 'c1', 'Garage');
    INSERT INTO car_assets (key, data) VALUES ('car-photo/default/c1-thumb.jpg', x'ffd8');
  )sql");
  auto del = db.Exec("DELETE FROM cars WHERE id = 'c1'");
  ASSERT_TRUE(del) << del.error().message;
  // These tables held nothing but the row for c1, so an empty table proves the cascade. A new
  // table with a cascading key to cars belongs both in this list and in the script above.
  for (const char* table : {"recurring_charges", "service_intervals", "battery_readings",
                            "car_shares", "service_records", "upload_staging", "car_insights"}) {
    EXPECT_EQ(Count(db, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(Text(db, "SELECT group_concat(id) FROM entries"), "e2");
  EXPECT_EQ(Count(db, "SELECT count(*) FROM charge_sources"), 3);  // only the seeded ones
  // car_assets has no foreign key; the vehicle id is merely part of the key text. Deleting the car
  // therefore leaves the photo row in place, and removing it is up to the caller.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM car_assets"), 1);
}

// Profile p2 has a share and passkeys but owns no car, so it can be deleted; p3 owns c3, so it
// can't.
TEST(Schema, DeletingAProfile) {
  auto t = NewTempDB();
  auto& db = *t->db;
  MustExec(db, R"sql(
    INSERT INTO profiles (id, name) VALUES ('p2', 'Anna'), ('p3', 'Ben');
    INSERT INTO cars (id, name, owner_profile_id) VALUES ('c1', 'VW Golf', 'default'),
                                                         ('c3', 'Fiat 500', 'p3');
    INSERT INTO car_shares (id, car_id, profile_id) VALUES ('s1', 'c1', 'p2');
    INSERT INTO webauthn_users (id, rpid, profile_id, handle) VALUES ('w1', 'localhost', 'p2', x'01');
    INSERT INTO webauthn_credentials (id, rpid, profile_id, credential_id, public_key, name)
      VALUES ('k1', 'localhost', 'p2', x'02', x'03', 'Laptop');
    INSERT INTO settings (profile_id, key, value) VALUES ('p2', 'locale', 'fr');
    INSERT INTO upload_staging (id, profile_id, car_id, bytes) VALUES ('u1', 'p2', 'c1', x'00');
  )sql");
  ASSERT_TRUE(db.Exec("DELETE FROM profiles WHERE id = 'p2'"));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM car_shares"), 0);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM webauthn_users"), 0);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM webauthn_credentials"), 0);
  // settings.profile_id and upload_staging.profile_id are plain columns without a foreign key, so
  // these rows outlive the profile. The staged upload would go with its car, but c1 belongs to
  // 'default' and stays.
  EXPECT_EQ(Count(db, "SELECT count(*) FROM settings WHERE profile_id = 'p2'"), 1);
  EXPECT_EQ(Count(db, "SELECT count(*) FROM upload_staging"), 1);

  // cars.owner_profile_id is NO ACTION, so the delete fails as long as c3 exists, and the profile
  // row is still there afterwards. The cars have to be deleted or given another owner first.
  auto owner = db.Exec("DELETE FROM profiles WHERE id = 'p3'");
  ASSERT_FALSE(owner);
  EXPECT_TRUE(IsConstraint(owner.error()));
  EXPECT_EQ(Count(db, "SELECT count(*) FROM profiles WHERE id = 'p3'"), 1);
}

// Names split into make and model; legacy fixed costs become recurring charges.
TEST(Upgrade, FromTheFirstVersion) {
  TempDir dir;
  std::string path = dir.File("old.db");
  {
    // Car a names no fixed costs and still ends up with charges of 400 and 1100 below; car b sets
    // both to 0 and must get neither. The block releases the database before the next step opens
    // the same path.
    auto v1 = OpenAt(path, 1);
    MustExec(*v1, R"sql(
      INSERT INTO cars (id, name) VALUES ('a', 'VW Golf Variant');
      INSERT INTO cars (id, name, tax_per_year, insurance_per_year) VALUES ('b', 'Tesla', 0, 0);
      INSERT INTO entries (id, car_id, date, description, type, amount, km)
        VALUES ('e1', 'a', '2019-05-02', 'Kauf', 'buy', 25000, 12);
    )sql");
  }
  {
    // A stop at version 12, where recurring_charges already exists beside the old cost columns.
    // Car b gains a monthly parking cost, and car c has both an old tax of 300 and a charge of its
    // own, 280.
    auto v12 = OpenAt(path, 12);
    MustExec(*v12, R"sql(
      UPDATE cars SET parking_month_chf = 150 WHERE id = 'b';
      INSERT INTO cars (id, name, tax_per_year) VALUES ('c', 'Fiat Panda', 300);
      INSERT INTO recurring_charges (id, car_id, category, amount) VALUES ('own', 'c', 'tax', 280);
    )sql");
  }
  auto db = Open(path);
  ASSERT_TRUE(db) << db.error().message;
  auto& d = **db;
  // The name is split at the first space: "VW Golf Variant" becomes make VW and model "Golf
  // Variant". "Tesla" has no space, so it becomes the make and the model stays empty.
  EXPECT_EQ(Text(d, "SELECT make || '|' || model FROM cars WHERE id = 'a'"), "VW|Golf Variant");
  EXPECT_EQ(Text(d, "SELECT make || '|' || model FROM cars WHERE id = 'b'"), "Tesla|");
  EXPECT_EQ(Text(d, "SELECT owner_profile_id FROM cars WHERE id = 'a'"), "default");
  // amount is REAL, so SQLite prints 1100 as "1100.0" when joining it to text. The id is read as a
  // second column to tell the converted rows, which get generated hex ids, from the 'own' row.
  auto charges = d.Query(
      "SELECT car_id || ' ' || category || ' ' || amount || ' ' || period, id FROM "
      "recurring_charges ORDER BY car_id, category");
  std::vector<std::string> got;
  for (const Row& r : *charges) {
    got.push_back(r.Text(0));
    if (r.Text(1) != "own") {
      EXPECT_TRUE(IsHex32(r.Text(1))) << r.Text(1);
    }
  }
  // Car b has just its parking charge, since amounts of 0 make no row. Car c keeps its 280 and
  // gets nothing from the old 300: a charge the user entered is neither doubled nor replaced.
  EXPECT_EQ(got, (std::vector<std::string>{"a insurance 1100.0 year", "a tax 400.0 year",
                                           "b parking_fixed 150.0 month", "c tax 280.0 year"}));
  EXPECT_EQ(Text(d, "SELECT category FROM entries WHERE id = 'e1'"), "buy");
}

// A file at version 26 (entries merged from the old type and category) with photos in cars.
TEST(Upgrade, FromVersion26) {
  TempDir dir;
  std::string path = dir.File("v26.db");
  {
    // Version 25 is the last with separate type and category, and these 14 rows cover their
    // combinations. Each id hints at its case, and the expected map below uses the same ids.
    auto v25 = OpenAt(path, 25);
    MustExec(*v25, R"sql(
      INSERT INTO cars (id, name, category) VALUES ('c1', 'Honda CB500', 'motorcycle'),
                                                   ('c2', 'Hymer B', 'rv'),
                                                   ('c3', 'Skoda Octavia', 'wagon');
      INSERT INTO entries (id, car_id, date, description, type, amount, km, category, unit) VALUES
        ('buy',      'c1', '2020-01-01', '', 'buy',     9000, 0, 'other', NULL),
        ('sell',     'c1', '2020-01-02', '', 'sell',    5000, 0, '', NULL),
        ('upg',      'c1', '2020-01-03', '', 'upgrade',  300, 0, '', NULL),
        ('upg-tire', 'c1', '2020-01-04', '', 'upgrade',  800, 0, 'tires', NULL),
        ('asset',    'c1', '2020-01-05', '', 'asset',    100, 0, 'fee', NULL),
        ('other',    'c1', '2020-01-06', '', 'other',     50, 0, '', NULL),
        ('other-cl', 'c1', '2020-01-07', '', 'other',     30, 0, 'cleaning', NULL),
        ('fuel',     'c1', '2020-01-08', '', 'energy',    80, 0, '', 'L'),
        ('fuel-nu',  'c1', '2020-01-09', '', 'energy',    80, 0, '', NULL),
        ('elec',     'c1', '2020-01-10', '', 'energy',    20, 0, '', 'kWh'),
        ('svc',      'c1', '2020-01-11', '', 'service',  420, 0, 'service', NULL),
        ('rep',      'c1', '2020-01-12', '', 'repair',   900, 0, '', NULL),
        ('rep-tire', 'c1', '2020-01-13', '', 'repair',   600, 0, 'tires', NULL),
        ('junk',     'c1', '2020-01-14', '', 'service',   10, 0, 'insurance', NULL);
    )sql");
  }
  {
    // The first 26 list entries are in number order, so the highest version is 26 here. Photos and
    // the ocr_enabled change are written at this point so that the later migrations have something
    // to carry over.
    auto v26 = OpenAt(path, 26);
    EXPECT_EQ(Count(*v26, "SELECT max(version) FROM schema_migrations"), 26);
    MustExec(*v26, R"sql(
      UPDATE cars SET photo_thumb = x'ffd801', photo_full = x'ffd80102' WHERE id = 'c1';
      UPDATE settings SET value = 'false' WHERE key = 'ocr_enabled';
    )sql");
  }
  auto db = Open(path);
  ASSERT_TRUE(db) << db.error().message;
  auto& d = **db;
  auto rows = d.Query("SELECT id, category FROM entries ORDER BY date");
  std::map<std::string, std::string> got;
  for (const Row& r : *rows) got[r.Text(0)] = r.Text(1);
  // A specific old category can win over the type: 'upgrade' or 'repair' with 'tires' becomes
  // 'tires'. 'buy' wins over its category 'other'. Energy is split by unit: 'kWh' gives
  // 'electricity', while 'L' and NULL give 'fuel'. 'service' with 'insurance' and 'asset' with
  // 'fee' fall to 'other', so no row is lost to the CHECK constraint.
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"buy", "buy"},
                     {"sell", "sell"},
                     {"upg", "upgrade"},
                     {"upg-tire", "tires"},
                     {"asset", "other"},
                     {"other", "other"},
                     {"other-cl", "cleaning"},
                     {"fuel", "fuel"},
                     {"fuel-nu", "fuel"},
                     {"elec", "electricity"},
                     {"svc", "werkstatt"},
                     {"rep", "werkstatt"},
                     {"rep-tire", "tires"},
                     {"junk", "other"},
                 }));
  // The group follows from the old category: motorcycle gives moto, rv stays rv, wagon gives car.
  // The ordered subquery fixes the order in which group_concat joins the rows.
  EXPECT_EQ(Text(d, "SELECT group_concat(id || '=' || vehicle_group, ' ') FROM "
                    "(SELECT * FROM cars ORDER BY id)"),
            "c1=moto c2=rv c3=car");
  // The user had switched ocr_enabled off, and that choice must carry over to ai_enabled. A new
  // file has 'true' here, so 'false' can only come from the old row, which is gone afterwards.
  EXPECT_EQ(Text(d, "SELECT value FROM settings WHERE profile_id = 'default' "
                    "AND key = 'ai_enabled'"),
            "false");
  EXPECT_EQ(Count(d, "SELECT count(*) FROM settings WHERE key = 'ocr_enabled'"), 0);
  EXPECT_EQ(Text(d, "SELECT hex(data) FROM car_assets WHERE key = 'car-photo/default/c1-full.jpg'"),
            "FFD80102");
}

TEST(Upgrade, SettingsMoveToTheDefaultProfile) {
  TempDir dir;
  std::string path = dir.File("v9.db");
  {
    // Settings written at version 9 name no profile. The fixed times from 2021 serve as markers:
    // if the move to the new table let updated_at fall back to its CURRENT_TIMESTAMP default, the
    // comparisons below would fail.
    auto v9 = OpenAt(path, 9);
    MustExec(*v9, R"sql(
      UPDATE settings SET updated_at = '2021-04-01 08:00:00' WHERE key = 'ocr_monthly_cap';
      INSERT INTO settings (key, value, updated_at) VALUES ('locale', 'it', '2021-04-02 09:00:00');
    )sql");
  }
  auto db = Open(path);
  ASSERT_TRUE(db) << db.error().message;
  auto& d = **db;
  EXPECT_EQ(Text(d, "SELECT profile_id || ' ' || value || ' ' || updated_at FROM settings "
                    "WHERE key = 'locale'"),
            "default it 2021-04-02 09:00:00");
  EXPECT_EQ(Text(d, "SELECT updated_at FROM settings WHERE key = 'ocr_monthly_cap'"),
            "2021-04-01 08:00:00");
  EXPECT_EQ(Count(d, "SELECT count(*) FROM settings WHERE profile_id <> 'default'"), 0);
}

// A file at version 45: vehicle photos still in cars, about to move into car_assets.
TEST(Upgrade, FromVersion45PhotosMoveIntoAssets) {
  TempDir dir;
  std::string path = dir.File("v45.db");
  {
    auto v45 = OpenAt(path, 45);
    EXPECT_EQ(Count(*v45, "SELECT max(version) FROM schema_migrations"), 45);
    MustExec(*v45, R"sql(
      INSERT INTO profiles (id, name) VALUES ('p1', 'Anna');
      INSERT INTO cars (id, name, owner_profile_id, photo_thumb, photo_full, photo_updated_at)
        VALUES ('a', 'VW Golf', 'p1', x'ffd8aa', x'ffd8aaaa', '2024-02-02 10:00:00'),
               ('b', 'Fiat Panda', NULL, x'ffd8bb', NULL, '2024-02-03 10:00:00'),
               ('c', 'Opel Corsa', 'default', x'', x'ffd8cc', NULL),
               ('d', 'Kia Ceed', 'default', NULL, NULL, NULL);
      -- Written by a build that did not enforce the owner reference.
      PRAGMA foreign_keys = OFF;
      UPDATE cars SET owner_profile_id = '' WHERE id = 'b';
      PRAGMA foreign_keys = ON;
      INSERT INTO car_assets (key, data, content_type)
        VALUES ('car-photo/default/c-full.jpg', x'89504e47', 'image/png');
    )sql");
  }
  // Starts after the version 45 database is released, so it holds just the lines of the final
  // open: 46, 47 and 48.
  LogCapture log;
  auto db = Open(path);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(log.Migrations(), (std::vector<int>{46, 47, 48}));
  auto& d = **db;
  auto rows = d.Query("SELECT key, hex(data), content_type FROM car_assets ORDER BY key");
  std::vector<std::string> got;
  for (const Row& r : *rows) got.push_back(r.Text(0) + " " + r.Text(1) + " " + r.Text(2));
  // An empty owner falls back to 'default' in the key, as for b. The empty thumbnail of c makes no
  // row, and its existing PNG stays instead of being overwritten with FFD8CC. So five stored photo
  // values and one earlier asset end as four rows.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "car-photo/default/b-thumb.jpg FFD8BB image/jpeg",
                     "car-photo/default/c-full.jpg 89504E47 image/png",
                     "car-photo/p1/a-full.jpg FFD8AAAA image/jpeg",
                     "car-photo/p1/a-thumb.jpg FFD8AA image/jpeg",
                 }));
  EXPECT_EQ(Count(d, "SELECT count(*) FROM pragma_table_info('cars') "
                     "WHERE name IN ('photo_thumb', 'photo_full')"),
            0);
  EXPECT_EQ(Text(d, "SELECT photo_updated_at FROM cars WHERE id = 'a'"), "2024-02-02 10:00:00");
}

// A migration is due when its version is missing from schema_migrations, not when it is above the
// highest one recorded. With 28 standing before 27 in the list, a rule based on the maximum would
// skip 27 in files that stopped between the two.
TEST(Upgrade, MembershipNotTheHighestVersionDecides) {
  TempDir dir;
  std::string path = dir.File("gap.db");
  std::vector<Migration> without27;
  // The first 29 entries hold versions 1 to 29, with 28 before 27. Without 27 there are 28 left,
  // and the file built from them already records 29 as its highest version.
  for (const Migration& m : Migrations().first(29)) {
    if (m.version != 27) without27.push_back(m);
  }
  ASSERT_EQ(without27.size(), 28u);
  {
    auto db = OpenWith(path, without27);
    ASSERT_TRUE(db) << db.error().message;
  }
  LogCapture log;
  // The same 29 entries, now with 27 among them. Exactly that one must run, although 28 and 29 are
  // already applied.
  auto db = OpenAt(path, 29);
  EXPECT_EQ(log.Migrations(), (std::vector<int>{27}));
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM sqlite_schema WHERE name = 'car_shares'"), 1);
}

// A migration that fails halfway must take its earlier statements with it, and the file must still
// open normally afterwards.
TEST(Upgrade, AFailingMigrationLeavesNoTrace) {
  TempDir dir;
  std::string path = dir.File("broken.db");
  std::vector<Migration> list(Migrations().begin(), Migrations().end());
  // The first statement has to succeed and the second to fail; otherwise there would be nothing to
  // roll back. The version follows the last real one, 48, so it has to move up when the list
  // grows, as do the message and the count below.
  list.push_back({49, "broken", "CREATE TABLE half_done (a); INSERT INTO nowhere VALUES (1);"});
  auto broken = OpenWith(path, list);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "migrate: run migration 49: no such table: nowhere");

  // Opens the same path with the regular list. If half_done had been committed, it would show up
  // here. The count is 48 whether the failed open kept the earlier migrations or this one runs
  // them again, so it proves a complete file and no row for version 49.
  auto db = Open(path);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(Count(**db, "SELECT count(*) FROM sqlite_schema WHERE name = 'half_done'"), 0);
  EXPECT_EQ(Count(**db, "SELECT count(*) FROM schema_migrations"), 48);
}

}  // namespace
}  // namespace kamvoral::db
