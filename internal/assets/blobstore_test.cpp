/*
 * Runs the store against a temporary database, covering replacement, removal, empty objects and
 * the wording of errors. Some checks query the table directly to see what the store's interface
 * does not return, such as the content type.
 */
#include "internal/assets/blobstore.h"

#include <gtest/gtest.h>

#include "internal/db/testing.h"

namespace kamvoral::assets {
namespace {

using db::testing::NewTempDB;

TEST(BlobStore, PutReplacesGetReadsDeleteForgets) {
  auto t = NewTempDB();
  BlobStore store(t->db);
  Store& s = store;
  const std::string key = "car-photo/default/c1-thumb.jpg";
  // The explicit lengths keep the zero bytes, where a plain literal would end; reading the second
  // object back shows that binary data survives.
  const std::string first("\xff\xd8\x00jpeg", 7);
  const std::string second("\x89PNG\x00\x01", 6);

  ASSERT_TRUE(s.Put({}, key, first, ""));
  EXPECT_EQ(t->db->QueryRow("SELECT content_type FROM car_assets WHERE key = ?", {key})->Text(0),
            "image/jpeg");
  ASSERT_TRUE(s.Put({}, key, second, "image/png"));
  EXPECT_EQ(*s.Get({}, key), second);
  // A count of 1 shows that the second Put replaced the row and did not add another.
  auto row = t->db->QueryRow("SELECT count(*), content_type FROM car_assets");
  EXPECT_EQ(row->Int(0), 1);
  EXPECT_EQ(row->Text(1), "image/png");

  // Another store over the same database sees the same objects.
  EXPECT_EQ(*BlobStore(t->db).Get({}, key), second);

  ASSERT_TRUE(s.Delete({}, key));
  auto gone = s.Get({}, key);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(db::IsNoRows(gone.error()));
  EXPECT_TRUE(s.Delete({}, key));  // deleting again is no error
  EXPECT_EQ(s.URL(key), "");
}

// Zero bytes must come back as a successful empty result, distinct from the no-rows error of a
// missing key.
TEST(BlobStore, EmptyObjectIsAnObject) {
  auto t = NewTempDB();
  BlobStore s(t->db);
  ASSERT_TRUE(s.Put({}, "scan/e1.pdf", "", "application/pdf"));
  auto got = s.Get({}, "scan/e1.pdf");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "");
}

TEST(BlobStore, ErrorsNameTheKey) {
  auto t = NewTempDB();
  BlobStore s(t->db);
  // Reports cancellation from the first time it is asked.
  db::Interrupt gone = [] { return true; };
  auto put = s.Put(gone, "car-photo/p1/c1-full.jpg", "x", "");
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().message, "assets: put \"car-photo/p1/c1-full.jpg\": interrupted");
  auto get = s.Get(gone, "k");
  ASSERT_FALSE(get);
  EXPECT_EQ(get.error().kind, db::kInterrupted);
  // Closing comes last because the store shares this database handle.
  ASSERT_TRUE(t->db->Close());
  auto del = s.Delete({}, "k");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().message, "assets: delete \"k\": database is closed");
}

}  // namespace
}  // namespace kamvoral::assets
