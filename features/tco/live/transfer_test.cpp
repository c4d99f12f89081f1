// The database download and restore and the car photo, through the whole router.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "features/tco/test_fixture.h"
#include "internal/assets/blobstore.h"
#include "internal/auth/auth.h"
#include "internal/db/copy.h"
#include "internal/eventbus/eventbus.h"
#include "router/router.h"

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
  http::Response Restore(std::string_view field, std::string_view bytes, std::string cookie = "") {
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(field) +
                       "\"; filename=\"k.db\"\r\nContent-Type: application/octet-stream\r\n\r\n" + std::string(bytes) +
                       "\r\n--XyZ--\r\n";
    return Do("POST", "/api/restore", body, std::move(cookie), "multipart/form-data; boundary=XyZ");
  }

  int64_t Cars() { return DB().QueryRow("SELECT count(*) FROM cars")->Int(0); }

  std::vector<std::string> Baks() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(Handle()->Path()).parent_path())) {
      if (e.path().extension() == ".bak") out.push_back(e.path().string());
    }
    return out;
  }

  std::shared_ptr<auth::LocalAuth> auth_;
  std::shared_ptr<http::Router> router_;
};

TEST_F(TransferTest, DownloadHoldsTheLatestCommitAndOnlyDefaultMayTakeIt) {
  Car("c2");  // committed just now, still in the log
  http::Response res = Do("GET", "/api/backup");
  ASSERT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(res.headers.Get("Content-Disposition"), "attachment; filename=\"kamvoral-backup.db\"");
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(res.headers.Get("Content-Description"), "File Transfer");
  auto info = db::InspectImage(res.body);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_TRUE(info->has_migrations);

  auto anna = auth_->CreateProfile("Anna");
  ASSERT_TRUE(anna);
  EXPECT_EQ(Do("GET", "/api/backup", "", "profile_id=" + anna->ID).status, 403);
  EXPECT_EQ(Restore("backup", res.body, "profile_id=" + anna->ID).status, 403);
}

TEST_F(TransferTest, PublicDemoNeitherGivesNorTakesTheDatabase) {
  auto demo = router::SetupRouter({Handle(), std::make_shared<eventbus::EventBus>(), auth_, Handle()->Path(), "1.2.3", true});
  ASSERT_TRUE(demo);
  router_ = *demo;
  const std::string bytes = *db::SnapshotBytes(DB());
  EXPECT_EQ(Do("GET", "/api/backup").status, 403);
  http::Response res = Restore("backup", bytes);
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.body, "disabled in public demo mode\n");
  EXPECT_TRUE(Baks().empty());
}

TEST_F(TransferTest, RestoreRefusesWhatIsNotOneOfOurDatabases) {
  const std::string good = Do("GET", "/api/backup").body;
  std::string torn = good.substr(0, good.size() / 2);
  struct Case {
    std::string name;
    http::Response res;
    std::string want;
  } cases[] = {
      {"no field", Restore("other", good), "No backup file provided\n"},
      {"text", Restore("backup", "just some text, no database at all"), "Invalid backup file: not an SQLite database\n"},
      {"torn", Restore("backup", torn), "Invalid backup file: "},
      {"form", Do("POST", "/api/restore", "x=1", "", "application/x-www-form-urlencoded"), "Invalid form data\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.res.status, 400) << c.name;
    EXPECT_EQ(c.res.body.substr(0, c.want.size()), c.want) << c.name << ": " << c.res.body;
  }
  // A database of another program: no schema of ours.
  auto other = db::testing::NewTempDB();
  ASSERT_TRUE(other->db->Exec("DROP TABLE schema_migrations"));
  auto foreign = db::SnapshotBytes(*other->db);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(Restore("backup", *foreign).body, "Invalid backup file: not a Kamvoral database\n");
  // One of a newer version.
  ASSERT_TRUE(other->db->Exec("CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(other->db->Exec("INSERT INTO schema_migrations (version) VALUES (99999)"));
  auto newer = db::SnapshotBytes(*other->db);
  EXPECT_NE(Restore("backup", *newer).body.find("is newer than"), std::string::npos);
  EXPECT_EQ(Cars(), 1);
  EXPECT_TRUE(Baks().empty());
}

TEST_F(TransferTest, RestoreReplacesTheDataKeepsTheOldBesideAndLaterWritesStay) {
  const std::string one_car = Do("GET", "/api/backup").body;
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
