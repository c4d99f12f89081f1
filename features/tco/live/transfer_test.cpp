// The database download and restore and the car photo, through the whole router.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "features/tco/test_fixture.h"
#include "internal/assets/blobstore.h"
#include "internal/auth/auth.h"
#include "internal/db/copy.h"
#include "internal/db/testing.h"
#include "internal/eventbus/eventbus.h"
#include "internal/http/server.h"
#include "router/router.h"
#include "tests/fakes/loopback_client.h"
#include "tests/fakes/served_router.h"

namespace kamvoral::tco {
namespace {

class TransferTest : public testing::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    auto la = auth::NewLocalAuth(Handle());
    ASSERT_TRUE(la) << la.error().message;
    auth_ = *la;
    auto r = router::SetupRouter({Handle(), std::make_shared<eventbus::EventBus>(), auth_, Handle()->Path(), "1.2.3", false});
    ASSERT_TRUE(r) << r.error().message;
    router_ = *r;
    Car("c1");
  }

  http::Response Do(std::string method, std::string path, std::string body = "", std::string cookie = "",
                    std::string type = "") {
    http::Request req;
    if (!language_.empty()) req.headers.Set("Accept-Language", language_);
    req.method = std::move(method);
    req.path = req.target = std::move(path);
    req.remote_addr = req.peer_addr = "127.0.0.1:50000";
    req.headers.Set("Host", "localhost:8080");
    if (!cookie.empty()) req.headers.Set("Cookie", cookie);
    if (!type.empty()) req.headers.Set("Content-Type", type);
    req.body = std::move(body);
    http::Response res;
    router_->Serve(req, res);
    return res;
  }

  // A multipart form with one file part.
  static std::string Form(std::string_view field, std::string_view bytes) {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(field) +
           "\"; filename=\"k.db\"\r\nContent-Type: application/octet-stream\r\n\r\n" + std::string(bytes) +
           "\r\n--XyZ--\r\n";
  }
  http::Response Restore(std::string_view field, std::string_view bytes, std::string cookie = "") {
    return Do("POST", "/api/restore", Form(field, bytes), std::move(cookie), "multipart/form-data; boundary=XyZ");
  }

  int64_t Cars() { return DB().QueryRow("SELECT count(*) FROM cars")->Int(0); }

  // The bytes of an answer, from memory or from its file.
  static std::string Bytes(const http::Response& res) {
    if (!res.file) return res.body;
    std::string out(res.file->size(), '\0');
    EXPECT_EQ(res.file->Read(0, out.data(), out.size()), static_cast<long>(out.size()));
    return out;
  }

  // A database file of its own as a download would hold it: migrated by list, then edited.
  static std::string Image(const std::function<void(db::DB&)>& edit,
                           std::span<const db::Migration> list = db::Migrations()) {
    db::testing::TempDir dir;
    auto made = db::OpenWith(dir.File("image.db"), list);
    EXPECT_TRUE(made) << made.error().message;
    if (!made) return "";
    edit(**made);
    auto snap = db::SnapshotToFile(**made, dir.File("image.db"));
    EXPECT_TRUE(snap) << snap.error().message;
    if (!snap) return "";
    http::Response res;
    res.file = std::make_shared<http::ResponseFile>(snap->fd, snap->size);
    return Bytes(res);
  }

  // Everything of the live database that a restore could change: its schema, its versions, its rows.
  std::string LiveState() {
    std::string out;
    for (const char* sql : {"SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master ORDER BY 1",
                            "SELECT version FROM schema_migrations ORDER BY 1",
                            "SELECT id || ' ' || name FROM cars ORDER BY 1",
                            "SELECT id || ' ' || role FROM car_shares ORDER BY 1"}) {
      auto rows = DB().Query(sql);
      EXPECT_TRUE(rows) << sql;
      if (!rows) continue;
      for (const db::Row& r : *rows) out += r.Text(0) + "\n";
    }
    return out;
  }

  // The names in the database's folder: no copy may be left there but the moved-aside ones.
  std::set<std::string> Folder() {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(Handle()->Path()).parent_path())) {
      out.insert(e.path().filename().string());
    }
    return out;
  }

  std::vector<std::string> Baks() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(Handle()->Path()).parent_path())) {
      if (e.path().extension() == ".bak") out.push_back(e.path().string());
    }
    return out;
  }

  // The cookie of a session of the profile.
  std::string Session(const std::string& profile) {
    http::Response res;
    EXPECT_TRUE(auth_->IssueSession(res, profile));
    std::string set(res.headers.Get("Set-Cookie"));
    return set.substr(0, set.find(';'));
  }

  void Passkey(const std::string& profile, const std::string& created_at = "2024-01-01 00:00:00") {
    Exec("INSERT INTO webauthn_credentials (id, created_at, rpid, profile_id, credential_id, public_key, name) "
         "VALUES (?, ?, 'localhost', ?, randomblob(16), x'00', 'Key')",
         {"pk-" + profile, created_at, profile});
  }

  std::shared_ptr<auth::LocalAuth> auth_;
  std::shared_ptr<http::Router> router_;
  std::string language_;
};

TEST_F(TransferTest, DownloadHoldsTheLatestCommitInAFileOfItsOwnAndOnlyDefaultMayTakeIt) {
  const auto before = Folder();
  Car("c2");  // committed just now, still in the log
  http::Response res = Do("GET", "/api/backup");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.Get("Content-Disposition"), "attachment; filename=\"kamvoral-backup.db\"");
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(res.headers.Get("Content-Description"), "File Transfer");
  // The snapshot is a file without a name that only its owner could read while it had one.
  ASSERT_TRUE(res.file);
  EXPECT_TRUE(res.body.empty());
  struct stat st {};
  ASSERT_EQ(::fstat(res.file->fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(Folder(), before);
  // It is a whole database with that commit.
  db::testing::TempDir dir;
  const std::string copy = dir.File("copy.db");
  {
    const std::string bytes = Bytes(res);
    FILE* f = std::fopen(copy.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  auto opened = db::Open(copy);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ((*opened)->QueryRow("SELECT count(*) FROM cars WHERE id = 'c2'")->Int(0), 1);

  auto anna = auth_->CreateProfile("Anna");
  ASSERT_TRUE(anna);
  EXPECT_EQ(Do("GET", "/api/backup", "", "profile_id=" + anna->ID).status, 403);
  EXPECT_EQ(Restore("backup", Bytes(res), "profile_id=" + anna->ID).status, 403);
}

TEST_F(TransferTest, PublicDemoNeitherGivesNorTakesTheDatabase) {
  auto demo = router::SetupRouter({Handle(), std::make_shared<eventbus::EventBus>(), auth_, Handle()->Path(), "1.2.3", true});
  ASSERT_TRUE(demo);
  router_ = *demo;
  const std::string bytes = Image([](db::DB&) {});
  EXPECT_EQ(Do("GET", "/api/backup").status, 403);
  http::Response res = Restore("backup", bytes);
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.body, "disabled in public demo mode\n");
  EXPECT_TRUE(Baks().empty());
}

TEST_F(TransferTest, RestoreRefusesWhatIsNotOneOfOurDatabases) {
  const std::string good = Bytes(Do("GET", "/api/backup"));
  std::string torn = good.substr(0, good.size() / 2);
  const std::string state = LiveState();
  const auto folder = Folder();
  struct Case {
    std::string name;
    http::Response res;
    std::string want;
  } cases[] = {
      {"no field", Restore("other", good), "No backup file provided\n"},
      {"text", Restore("backup", "just some text, no database at all"), "Invalid backup file: not an SQLite database\n"},
      {"torn", Restore("backup", torn), "Invalid backup file: "},
      {"form", Do("POST", "/api/restore", "x=1", "", "application/x-www-form-urlencoded"), "Invalid form data\n"},
      {"another program's",
       Restore("backup", Image([](db::DB& d) { ASSERT_TRUE(d.Exec("DROP TABLE schema_migrations")); })),
       "Invalid backup file: not a Kamvoral database\n"},
      {"newer", Restore("backup", Image([](db::DB& d) {
         ASSERT_TRUE(d.Exec("INSERT INTO schema_migrations (version) VALUES (99999)"));
       })),
       "Invalid backup file: schema version 99999 is newer than this program's 48\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.res.status, 400) << c.name;
    EXPECT_EQ(c.res.body.substr(0, c.want.size()), c.want) << c.name << ": " << c.res.body;
  }
  EXPECT_EQ(LiveState(), state);
  EXPECT_EQ(Folder(), folder);  // neither a moved-aside copy nor a private one
}

// Uploads whose schema is not the one our migrations make for their versions: each would have
// changed what the program does once live, and each is refused with the live database as it was.
TEST_F(TransferTest, RestoreRefusesASchemaOtherThanOursForItsVersion) {
  Profile("anna");
  Share("s1", "c1", "anna", "viewer");
  const std::string state = LiveState();
  const auto folder = Folder();
  struct Case {
    std::string name;
    std::string sql;
    std::string reason;
  } cases[] = {
      // Without a type, max(version) is the text row, which reads as version 0.
      {"untyped versions with a text row",
       "CREATE TABLE v AS SELECT version FROM schema_migrations; DROP TABLE schema_migrations;"
       "CREATE TABLE schema_migrations (version, applied_at DATETIME DEFAULT CURRENT_TIMESTAMP);"
       "INSERT INTO schema_migrations (version) SELECT version FROM v; DROP TABLE v;"
       "INSERT INTO schema_migrations (version) VALUES (999), ('x')",
       "table schema_migrations differs from ours"},
      {"trigger failing every new entry",
       "CREATE TRIGGER no_entries BEFORE INSERT ON entries BEGIN SELECT RAISE(ABORT, 'no'); END",
       "unexpected trigger no_entries"},
      {"table replaced by a failing view",
       "DROP TABLE car_insights; CREATE VIEW car_insights AS SELECT abs(-9223372036854775807 - 1) AS car_id",
       "unexpected view car_insights"},
      {"trigger bringing a revoked share back as editor",
       "CREATE TRIGGER keep_share AFTER DELETE ON car_shares BEGIN "
       "INSERT INTO car_shares (id, car_id, profile_id, role) VALUES (OLD.id, OLD.car_id, OLD.profile_id, 'editor'); END",
       "unexpected trigger keep_share"},
      {"column of its own", "ALTER TABLE cars ADD COLUMN extra TEXT", "table cars differs from ours"},
      {"index of its own", "CREATE INDEX idx_cars_name ON cars(name)", "unexpected index idx_cars_name"},
      {"index missing", "DROP INDEX idx_car_shares_car_id", "missing index idx_car_shares_car_id"},
      // No program made these: versions 47 or 10 would run again on tables that have them.
      {"the newest version but one missing", "DELETE FROM schema_migrations WHERE version = 47",
       "schema version 47 is missing"},
      {"an early version missing", "DELETE FROM schema_migrations WHERE version = 10", "schema version 10 is missing"},
  };
  for (const Case& c : cases) {
    http::Response res = Restore("backup", Image([&](db::DB& d) {
      auto st = d.Acquire()->ExecScript(c.sql);
      ASSERT_TRUE(st) << c.name << ": " << st.error().message;
    }));
    EXPECT_EQ(res.status, 400) << c.name;
    EXPECT_EQ(res.body, "Invalid backup file: " + c.reason + "\n") << c.name;
  }
  EXPECT_EQ(LiveState(), state);
  EXPECT_EQ(Folder(), folder);
  // A revoke stays done.
  Exec("DELETE FROM car_shares WHERE id = 's1'");
  EXPECT_EQ(DB().QueryRow("SELECT count(*) FROM car_shares")->Int(0), 0);
}

// The upload is migrated in a file of its own: when a migration fails on it, nothing of it
// reaches the live database, and the next start opens the live one as before.
TEST_F(TransferTest, RestoreWhoseMigrationFailsLeavesTheLiveDatabaseAsItWas) {
  const std::string state = LiveState();
  const auto folder = Folder();
  // At version 14 an entry of a vehicle that is gone: rebuilding the entries with their
  // foreign key (version 15) fails on it.
  std::vector<db::Migration> old_list(db::Migrations().begin(), db::Migrations().begin() + 14);
  ASSERT_EQ(old_list.back().version, 14);
  http::Response res = Restore("backup", Image([](db::DB& d) {
    ASSERT_TRUE(d.Acquire()->ExecScript(
        "PRAGMA foreign_keys=OFF;"
        "INSERT INTO entries (id, car_id, date, description, type, amount, km) "
        "VALUES ('e1', 'gone', '2024-01-01', 'x', 'other', 1, 0)"));
  }, old_list));
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "Invalid backup file: migrate: run migration 15: FOREIGN KEY constraint failed\n");
  EXPECT_EQ(LiveState(), state);
  EXPECT_EQ(Folder(), folder);
  Car("c2");  // the live database takes writes
  ASSERT_TRUE(Handle()->Close());
  auto again = db::Open(Handle()->Path());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)->QueryRow("SELECT count(*) FROM cars")->Int(0), 2);
  EXPECT_EQ((*again)->QueryRow("SELECT max(version) FROM schema_migrations")->Int(0), 48);
}

// A backup of an earlier version is brought up to date on its way in; one at another page
// size is taken at the live one's.
TEST_F(TransferTest, RestoreUpgradesAnOlderBackupAndTakesAnotherPageSize) {
  std::vector<db::Migration> old_list(db::Migrations().begin(), db::Migrations().begin() + 30);
  auto restored = [&](const std::string& bytes) {
    http::Response res = Restore("backup", bytes);
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(DB().QueryRow("SELECT count(*) FROM schema_migrations")->Int(0), 48);
    EXPECT_EQ(DB().QueryRow("SELECT name FROM cars")->Text(0), "Old");
    EXPECT_EQ(DB().QueryRow("SELECT count(*) FROM car_insights")->Int(0), 0);  // made by version 48
  };
  restored(Image([](db::DB& d) { ASSERT_TRUE(d.Exec("INSERT INTO cars (id, name) VALUES ('old', 'Old')")); },
                 old_list));
  // From the first version on, with the rows its writers stored: a day as a time stamp, the
  // entry kinds of then.
  restored(Image([](db::DB& d) {
    ASSERT_TRUE(d.Acquire()->ExecScript(
        "INSERT INTO cars (id, name) VALUES ('old', 'Old');"
        "INSERT INTO entries (id, car_id, date, description, type, amount, km) VALUES "
        "('e1', 'old', '2019-05-01T00:00:00Z', 'Kauf', 'buy', 9000, 120000),"
        "('e2', 'old', '2019-06-01', 'Service', 'service', 450, 121500)"));
  }, std::span(db::Migrations().begin(), 1)));
  EXPECT_EQ(DB().QueryRow("SELECT group_concat(category, ',') FROM (SELECT category FROM entries ORDER BY id)")->Text(0),
            "buy,werkstatt");
  restored(Image([](db::DB& d) {
    ASSERT_TRUE(d.Exec("INSERT INTO cars (id, name) VALUES ('old', 'Old')"));
    ASSERT_TRUE(d.Acquire()->ExecScript("PRAGMA journal_mode=DELETE; PRAGMA page_size=1024; VACUUM"));
    EXPECT_EQ(d.QueryRow("PRAGMA page_size")->Int(0), 1024);
  }));
  EXPECT_EQ(DB().QueryRow("PRAGMA page_size")->Int(0), 4096);
  for (const std::string& name : Folder()) {
    EXPECT_EQ(name.find(".restore-"), std::string::npos) << name;
  }
}

TEST_F(TransferTest, RestoreReplacesTheDataKeepsTheOldBesideAndLaterWritesStay) {
  const std::string one_car = Bytes(Do("GET", "/api/backup"));
  Car("c2");
  Car("c3");
  http::Response res = Restore("backup", one_car);
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.body, "Database restored successfully. Please restart the server.");
  EXPECT_EQ(res.body.size(), 58u);
  EXPECT_EQ(Cars(), 1);
  // The page sees the restored data at once, and a write after the answer is kept.
  Car("c9");
  EXPECT_EQ(Cars(), 2);
  // The old contents lie beside the file; a second restore in the same second keeps both copies.
  ASSERT_EQ(Restore("backup", one_car).status, 200);
  auto baks = Baks();
  ASSERT_EQ(baks.size(), 2u);
  std::multiset<int64_t> kept;
  for (const std::string& b : baks) {
    auto copy = db::Open(b);
    ASSERT_TRUE(copy) << copy.error().message;
    kept.insert((*copy)->QueryRow("SELECT count(*) FROM cars")->Int(0));
  }
  EXPECT_EQ(kept, (std::multiset<int64_t>{2, 3}));  // before the first restore, before the second
  // The live file opens again as the restored database.
  ASSERT_TRUE(Handle()->Close());
  auto again = db::Open(Handle()->Path());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)->QueryRow("SELECT count(*) FROM cars")->Int(0), 1);
}

// While another profile is protected, an open default profile would hand out and overwrite what
// that protection keeps apart: neither the download nor the restore is given until the default
// profile is protected too, and then only to its session.
TEST_F(TransferTest, DownloadAndRestoreWaitForAProtectedDefaultWhileAnotherProfileIsProtected) {
  const std::string bytes = Bytes(Do("GET", "/api/backup"));
  ASSERT_FALSE(bytes.empty());
  auto anna = auth_->CreateProfile("Anna");
  ASSERT_TRUE(anna);
  Exec("UPDATE cars SET owner_profile_id = ?, vin = 'WVWZZZ1KZ' WHERE id = 'c1'", {anna->ID});
  const std::string state = LiveState();
  const auto folder = Folder();
  struct Case {
    const char* name;
    std::function<void()> protect;
  } cases[] = {
      {"password", [&] { ASSERT_TRUE(auth_->SetPassword(anna->ID, "annas geheimnis")); }},
      {"passkey", [&] { Passkey(anna->ID); }},
  };
  for (const Case& c : cases) {
    c.protect();
    for (auto [language, text] : {std::pair{"de-CH", "Ein anderes Profil ist geschützt: Schützen Sie zuerst das "
                                                     "Standardprofil mit einem Passwort.\n"},
                                  std::pair{"en", "Another profile is protected: protect the default profile with "
                                                  "a password first.\n"}}) {
      language_ = language;
      http::Response download = Do("GET", "/api/backup");
      EXPECT_EQ(download.status, 403) << c.name;
      EXPECT_EQ(download.body, text) << c.name;
      EXPECT_FALSE(download.file) << c.name;
      http::Response restore = Restore("backup", bytes);
      EXPECT_EQ(restore.status, 403) << c.name;
      EXPECT_EQ(restore.body, text) << c.name;
    }
    language_.clear();
    ASSERT_TRUE(auth_->ClearPassword(anna->ID));
    Exec("DELETE FROM webauthn_credentials");
  }
  EXPECT_EQ(LiveState(), state);
  EXPECT_EQ(Folder(), folder);

  // Both protected: a request without the default profile's session acts for no one who may.
  ASSERT_TRUE(auth_->SetPassword(anna->ID, "annas geheimnis"));
  for (bool passkey : {false, true}) {
    if (passkey) {
      ASSERT_TRUE(auth_->ClearPassword("default"));
      Passkey("default");
    } else {
      ASSERT_TRUE(auth_->SetPassword("default", "correct horse battery"));
    }
    EXPECT_NE(Do("GET", "/api/backup").status, 200);
    EXPECT_NE(Restore("backup", bytes).status, 200);
    EXPECT_EQ(LiveState(), state);
    const std::string session = Session("default");
    http::Response download = Do("GET", "/api/backup", "", session);
    EXPECT_EQ(download.status, 200) << passkey;
    EXPECT_TRUE(download.file);
    EXPECT_EQ(Restore("backup", bytes, session).status, 200) << passkey;
  }
  EXPECT_EQ(Cars(), 1);
  EXPECT_EQ(DB().QueryRow("SELECT owner_profile_id FROM cars")->Text(0), "default");  // as in the backup
}

// The rows of the migrated copy are read as the pages read them before it replaces the live
// data: a row they cannot read refuses the restore, naming its table, row and column, and the
// live data stays as it was.
TEST_F(TransferTest, RestoreRefusesRowsThatThePagesCannotRead) {
  Profile("anna");
  Share("s1", "c1", "anna", "viewer");
  const std::string state = LiveState();
  const auto folder = Folder();
  // A vehicle with one row in every table whose dates the pages read.
  const std::string fleet =
      "INSERT INTO profiles (id, name) VALUES ('beat', 'Beat');"
      "INSERT INTO cars (id, name, mfk_next_due) VALUES ('v1', 'Golf', '2025-06-30');"
      "INSERT INTO entries (id, car_id, date, description, amount, km, category) "
      "VALUES ('e1', 'v1', '2024-01-05', 'Tanken', 80, 1000, 'fuel'), ('e2', 'v1', '2024-02-05', 'Reifen', 500, "
      "2000, 'tires');"
      "INSERT INTO recurring_charges (id, car_id, category, amount, start_date) VALUES ('r1', 'v1', 'tax', 400, "
      "'2024-01-01');"
      "INSERT INTO service_intervals (id, car_id, item, every_km, last_date) VALUES ('i1', 'v1', 'oil', 15000, "
      "'2024-01-05');"
      "INSERT INTO battery_readings (id, car_id, date, soh_pct, source) VALUES ('b1', 'v1', '2024-03-01', 95, "
      "'manual');"
      "INSERT INTO service_records (id, car_id, date, next_service_date) VALUES ('sr1', 'v1', '2024-01-05', "
      "'2025-01-05');"
      "INSERT INTO charge_sources (id, label) VALUES ('cs1', 'Zuhause');"
      "INSERT INTO car_shares (id, car_id, profile_id) VALUES ('sh1', 'v1', 'beat');"
      "INSERT INTO webauthn_credentials (id, rpid, profile_id, credential_id, public_key, name) "
      "VALUES ('k1', 'localhost', 'beat', x'01', x'02', 'Key');";
  struct Case {
    std::string sql;
    std::string reason;
  } cases[] = {
      {"UPDATE entries SET date = '99999-12-31' WHERE id = 'e2'",
       "table entries, row e2: column date: invalid date \"99999-12-31\""},
      {"UPDATE entries SET created_at = '2024-02-30 10:00:00' WHERE id = 'e1'",
       "table entries, row e1: column created_at: invalid time \"2024-02-30 10:00:00\""},
      {"UPDATE cars SET mfk_next_due = '30.06.2025'", "table cars, row v1: column mfk_next_due: invalid date \"30.06.2025\""},
      {"UPDATE recurring_charges SET start_date = '99999-12-31'",
       "table recurring_charges, row r1: column start_date: invalid date \"99999-12-31\""},
      {"UPDATE service_intervals SET last_date = 'gestern'",
       "table service_intervals, row i1: column last_date: invalid date \"gestern\""},
      {"UPDATE battery_readings SET date = '99999-12-31'",
       "table battery_readings, row b1: column date: invalid date \"99999-12-31\""},
      {"UPDATE service_records SET next_service_date = '2025-13-01'",
       "table service_records, row sr1: column next_service_date: invalid date \"2025-13-01\""},
      {"UPDATE charge_sources SET created_at = 'x' WHERE id = 'cs1'", "table charge_sources, row cs1: column created_at: invalid time \"x\""},
      {"UPDATE car_shares SET created_at = 'x'", "table car_shares, row sh1: column created_at: invalid time \"x\""},
      {"UPDATE profiles SET created_at = 'x' WHERE id = 'beat'",
       "table profiles, row beat: scan profile: invalid created_at \"x\""},
      {"UPDATE webauthn_credentials SET last_used_at = '99999-12-31 00:00:00'",
       "table webauthn_credentials, row k1: column last_used_at: invalid time \"99999-12-31 00:00:00\""},
      {"UPDATE entries SET km = 1e300 WHERE id = 'e1'", "table entries, row e1: column km: 1e+300 is no whole number"},
      {"UPDATE profiles SET is_default = 0", "table profiles: no default profile"},
  };
  for (const Case& c : cases) {
    http::Response res = Restore("backup", Image([&](db::DB& d) {
      auto st = d.Acquire()->ExecScript(fleet + c.sql);
      ASSERT_TRUE(st) << c.sql << ": " << st.error().message;
    }));
    EXPECT_EQ(res.status, 400) << c.sql;
    EXPECT_EQ(res.body, "Invalid backup file: " + c.reason + "\n") << c.sql;
  }
  EXPECT_EQ(LiveState(), state);
  EXPECT_EQ(Folder(), folder);

  // What the pages read as it is stays accepted: a day stored as a time stamp, a category and a
  // list of no known kind, a number stored as text.
  http::Response res = Restore("backup", Image([&](db::DB& d) {
    auto st = d.Acquire()->ExecScript(fleet +
                                      "UPDATE entries SET date = '2024-01-05T08:30:00Z', positions_json = '{kaputt', "
                                      "km = 'viel' WHERE id = 'e1';"
                                      "UPDATE cars SET category = 'zeppelin', model_year = 'alt';");
    ASSERT_TRUE(st) << st.error().message;
  }));
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(DB().QueryRow("SELECT count(*) FROM entries")->Int(0), 2);
}

// A client on a socket of its own, reading what the server sends; a read waits up to 10 s.
struct Client : kamvoral::testing::LoopbackClient {
  explicit Client(int port) : LoopbackClient(port, 10) { EXPECT_TRUE(ok()); }
};

// The router behind a real server with one I/O thread, so that any work on it holds up every
// other request.
class TransferServerTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    served_ = std::make_unique<kamvoral::testing::ServedRouter>(router_, 1);
  }
  void TearDown() override {
    served_.reset();
    TransferTest::TearDown();
  }
  int port() const { return served_->Port(); }

  std::unique_ptr<kamvoral::testing::ServedRouter> served_;
};

TEST_F(TransferServerTest, ARestoreLeavesItsIOThreadServingOthers) {
  const std::string form = Form("backup", Bytes(Do("GET", "/api/backup")));
  Car("c2");
  // Another connection holds the database's write lock: the restore copies the live data aside,
  // then waits for that lock to replace the pages.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(Handle()->Path().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  Client restore(port());
  ASSERT_TRUE(restore.Send("POST /api/restore HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; "
                           "boundary=XyZ\r\nContent-Length: " +
                           std::to_string(form.size()) + "\r\n\r\n" + form));
  for (int i = 0; i < 1000 && Baks().empty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(Baks().size(), 1u) << "the restore's handler runs";

  Client health(port());
  ASSERT_TRUE(health.Send("GET /health HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  EXPECT_NE(health.ReadUntil("\r\n\r\nOK").find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_FALSE(restore.Answered()) << "the restore is still waiting";

  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  EXPECT_NE(restore.ReadUntil("Please restart the server.").find("HTTP/1.1 200 OK"), std::string::npos);
  EXPECT_EQ(Cars(), 1);
}

// A sender that may not restore is answered from the head: it is never asked for its body.
TEST_F(TransferServerTest, ASenderThatMayNotRestoreIsRefusedFromTheHead) {
  auto anna = auth_->CreateProfile("Anna");
  ASSERT_TRUE(anna);
  auto head = [](const std::string& cookie) {
    return "POST /api/restore HTTP/1.1\r\nHost: localhost\r\nAccept-Language: en\r\n"
           "Content-Type: multipart/form-data; boundary=XyZ\r\nContent-Length: 104857600\r\n"
           "Expect: 100-continue\r\n" +
           (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
  };
  {
    // The default profile, with nothing protected, is asked for the body.
    Client c(port());
    ASSERT_TRUE(c.Send(head("")));
    EXPECT_EQ(c.ReadUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  }
  struct Case {
    const char* name;
    std::string cookie;
    std::string body;
  } cases[] = {
      {"another profile", "profile_id=" + anna->ID, "Forbidden\n"},
      {"an open default profile beside a protected one", "",
       "Another profile is protected: protect the default profile with a password first.\n"},
  };
  for (const Case& c : cases) {
    if (std::string_view(c.name).starts_with("an open")) {
      ASSERT_TRUE(auth_->SetPassword(anna->ID, "annas geheimnis"));
    }
    Client client(port());
    ASSERT_TRUE(client.Send(head(c.cookie)));
    std::string got = client.ReadUntil("\r\n\r\n" + c.body);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 403 Forbidden\r\n")) << c.name << ": " << got;
    EXPECT_EQ(got.find("100 Continue"), std::string::npos) << c.name;
    EXPECT_NE(got.find("\r\n\r\n" + c.body), std::string::npos) << c.name << ": " << got;
  }
  EXPECT_TRUE(Baks().empty());
}

TEST_F(TransferTest, PhotoForAnyRoleWithItsTwoKindsOfNotFound) {
  Profile("anna");
  Car("annas", std::string("anna"));
  EXPECT_EQ(Do("GET", "/api/cars/c1/photo/medium").body, "404 page not found\n");
  EXPECT_EQ(Do("GET", "/api/cars/c1/photo/thumb").body, "404 page not found\n");
  EXPECT_EQ(Do("GET", "/api/cars/nope/photo/thumb").body, "Not found\n");
  EXPECT_EQ(Do("GET", "/api/cars/annas/photo/thumb").body, "Not found\n");  // no role on it

  assets::BlobStore store(Handle());
  ASSERT_TRUE(store.Put({}, "car-photo/anna/annas-thumb.jpg", "\xff\xd8\xff jpeg", "image/jpeg"));
  Share("s1", "annas", "default", "viewer");
  http::Response res = Do("GET", "/api/cars/annas/photo/thumb");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "image/jpeg");
  EXPECT_EQ(res.headers.Get("Cache-Control"), "max-age=3600, must-revalidate");
  EXPECT_EQ(res.body, "\xff\xd8\xff jpeg");
  EXPECT_EQ(Do("GET", "/api/cars/annas/photo/full").status, 404);
}

}  // namespace
}  // namespace kamvoral::tco
