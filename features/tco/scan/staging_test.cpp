/*
 * Checks the staging store against the fixture's database: opening, filling, listing,
 * transforming, deleting and sweeping batches. The tests mostly open a batch, fill some of its
 * slots and compare what the readers return with the raw row count. Age is simulated by writing
 * created_at directly, so no test waits for time to pass.
 */
#include "features/tco/scan/staging.h"

#include <gtest/gtest.h>

#include "features/tco/test_fixture.h"
#include "internal/base/strings.h"

namespace kamvoral::tco::scan {
namespace {

// Two vehicles exist from the start, since a placeholder for an unknown vehicle breaks the foreign
// key and the scoping test needs the same batch id under both.
class Staging : public tco::testing::Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    Car("c1");
    Car("c2");
  }

  void Open(std::string_view batch, std::vector<int64_t> slots, std::string_view profile = "default",
            std::string_view car = "c1", std::string_view kind = "invoice") {
    std::vector<stagedPlaceholder> files;
    for (int64_t s : slots) files.push_back({s, "f" + std::to_string(s) + ".jpg", "image/jpeg"});
    auto st = insertPlaceholders(DB(), profile, car, batch, kind, files);
    ASSERT_TRUE(st) << st.error().message;
  }

  // A database error fails the test here, while a slot that is not there only gives false, so
  // tests can assert on misses. The vehicle is always c1.
  bool Fill(std::string_view batch, int64_t slot, std::string_view bytes = "JPEGBYTES",
            std::string_view profile = "default") {
    auto r = fillStaged(DB(), profile, "c1", batch, slot, 1, "image/jpeg", "THUMB", bytes);
    EXPECT_TRUE(r) << r.error().message;
    return r && *r;
  }

  // The default condition "1" holds for every row. A failed query gives -1, which cannot pass for
  // an expected count of 0.
  int64_t Count(std::string_view where = "1") {
    auto row = DB().QueryRow("SELECT count(*) FROM upload_staging WHERE " + std::string(where));
    return row ? row->Int(0) : -1;
  }
};

TEST_F(Staging, PlaceholdersAreFilledListedAndRead) {
  // Slot 1 is announced before slot 0, so the checks on Cards[0] and Cards[1] prove the ordering
  // by slot.
  Open("B1", {1, 0}, "default", "c1", "booklet");
  auto listed = listStagedBatch(DB(), "default", "c1", "B1");
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->Kind, "booklet");
  ASSERT_EQ(listed->Cards.size(), 2u);
  EXPECT_EQ(listed->Cards[0].Slot, 0);
  EXPECT_FALSE(listed->Cards[0].Ready);
  EXPECT_EQ(listed->Cards[1].Filename, "f1.jpg");

  EXPECT_TRUE(getStagedBatch(DB(), "default", "c1", "B1")->empty()) << "placeholders are not read for a scan";
  EXPECT_FALSE(getStagedSlot(DB(), "default", "c1", "B1", 0).Found) << "a placeholder is not found";

  // Calls fillStaged directly because Fill always passes a page count of 1, and the 0 is what is
  // tested here.
  ASSERT_TRUE(fillStaged(DB(), "default", "c1", "B1", 0, 0, "image/png", "T0", "PNGBYTES"));
  auto row = DB().QueryRow("SELECT page_count, content_type, thumb FROM upload_staging WHERE slot = 0");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Int(0), 1) << "a page count of 0 is stored as 1";
  EXPECT_EQ(row->Text(1), "image/png");

  auto uploads = getStagedBatch(DB(), "default", "c1", "B1");
  ASSERT_TRUE(uploads);
  // Slot 1 is still a placeholder, so only slot 0 is read.
  ASSERT_EQ(uploads->size(), 1u);
  EXPECT_EQ((*uploads)[0].Bytes, "PNGBYTES");
  // The text form of a ULID has 26 characters.
  EXPECT_EQ((*uploads)[0].ID.size(), 26u);
  StagedSlot slot = getStagedSlot(DB(), "default", "c1", "B1", 0);
  EXPECT_TRUE(slot.Found);
  EXPECT_EQ(slot.Bytes, "PNGBYTES");
  EXPECT_TRUE(listStagedBatch(DB(), "default", "c1", "B1")->Cards[0].Ready);
}

TEST_F(Staging, FillingAnUnopenedSlotFindsNothingAndWritesNothing) {
  Open("B1", {0, 1});
  // Three misses follow, each wrong in one part of the key: the slot, the batch, the profile. The
  // counts below show that no bytes were stored and no row was added.
  EXPECT_FALSE(Fill("B1", 7));
  EXPECT_FALSE(Fill("B2", 0));
  EXPECT_FALSE(Fill("B1", 0, "x", "other-profile"));
  EXPECT_EQ(Count("length(bytes) > 0"), 0);
  EXPECT_EQ(Count(), 2);
}

TEST_F(Staging, OpeningABatchAgainKeepsOneRowPerSlotAndItsUpload) {
  Open("B1", {0, 1});
  ASSERT_TRUE(Fill("B1", 0, "FIRST"));
  Open("B1", {0, 1});
  // Slot 1 is already held and also repeated within the call; only slot 2 is new, which makes
  // three rows in all.
  Open("B1", {1, 1, 2});
  auto listed = listStagedBatch(DB(), "default", "c1", "B1");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->Cards.size(), 3u);
  EXPECT_TRUE(listed->Cards[0].Ready) << "the upload of slot 0 survives the second opening";
  EXPECT_EQ(getStagedSlot(DB(), "default", "c1", "B1", 0).Bytes, "FIRST");
  ASSERT_TRUE(Fill("B1", 1));
  // Slots 0 and 1 are filled and slot 2 is pending, so two uploads are read.
  EXPECT_EQ(getStagedBatch(DB(), "default", "c1", "B1")->size(), 2u) << "no page is scanned twice";
}

TEST_F(Staging, BatchesAreScopedByProfileVehicleAndBatch) {
  Profile("p2");
  Open("B1", {0});
  Open("B1", {0}, "p2");
  Open("B1", {0}, "default", "c2");
  ASSERT_TRUE(Fill("B1", 0, "MINE"));
  EXPECT_FALSE(getStagedSlot(DB(), "p2", "c1", "B1", 0).Found);
  // The batches of both profiles on c1 count; the one on c2 does not.
  EXPECT_EQ(countStagedBatchAnyProfile(DB(), "c1", "B1"), 2);
  ASSERT_TRUE(deleteStagedBatch(DB(), "default", "c1", "B1"));
  // Three rows were opened and one deleted.
  EXPECT_EQ(Count(), 2) << "the other profile's and the other vehicle's batch stay";
  auto unknown = listStagedBatch(DB(), "default", "c1", "nope");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->Kind, "");
  EXPECT_TRUE(unknown->Cards.empty());
}

TEST_F(Staging, TransformKeepsTheThumbnailWhenNoneIsGiven) {
  Open("B1", {0});
  ASSERT_TRUE(Fill("B1", 0));
  auto found = setTransform(DB(), "default", "c1", "B1", 0, -90, R"({"x":0,"y":0,"w":0.5,"h":1})", "");
  ASSERT_TRUE(found && *found);
  auto card = listStagedBatch(DB(), "default", "c1", "B1")->Cards[0];
  EXPECT_EQ(card.Angle, -90);
  EXPECT_EQ(card.Crop, R"({"x":0,"y":0,"w":0.5,"h":1})");
  EXPECT_EQ(card.Thumb, "THUMB");
  // Angle 0 and an empty crop are stored as given; only the thumbnail treats empty as keep.
  ASSERT_TRUE(setTransform(DB(), "default", "c1", "B1", 0, 0, "", "NEW"));
  EXPECT_EQ(listStagedBatch(DB(), "default", "c1", "B1")->Cards[0].Thumb, "NEW");
  auto missing = setTransform(DB(), "default", "c1", "B1", 9, 0, "", "");
  // A missing slot is a successful result that holds false, so both layers are checked.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST_F(Staging, TheSweepTakesBatchesIdleForMoreThanAnHour) {
  auto ago = [](int minutes) {
    // StagingCutoff takes 60 minutes off, so adding 60 - minutes first leaves the wanted age: for
    // 61, one minute before now and then an hour back.
    return StagingCutoff(std::chrono::system_clock::now() + std::chrono::minutes(60 - minutes));
  };
  Open("OLD", {0});
  Open("FRESH", {0});
  Open("USED", {0, 1});
  // The ages are set only after all three batches are open, because each Open sweeps and would
  // otherwise remove an aged batch too early.
  Exec("UPDATE upload_staging SET created_at = ? WHERE batch_id = 'OLD'", {ago(61)});
  Exec("UPDATE upload_staging SET created_at = ? WHERE batch_id = 'FRESH'", {ago(59)});
  Exec("UPDATE upload_staging SET created_at = ? WHERE batch_id = 'USED'", {ago(61)});
  // An upload into a batch opened long ago renews the whole batch, transforms likewise.
  ASSERT_TRUE(Fill("USED", 0));
  Open("OTHER", {});  // opening any batch sweeps, even with no files
  EXPECT_EQ(Count("batch_id = 'OLD'"), 0);
  EXPECT_EQ(Count("batch_id = 'FRESH'"), 1);
  // Both rows were 61 minutes old and only slot 0 was filled; slot 1 survives because the renewal
  // covers the whole batch.
  EXPECT_EQ(Count("batch_id = 'USED'"), 2);
}

TEST(StagingCutoff, IsUTCTextOneHourBack) {
  const auto t = std::chrono::system_clock::from_time_t(1700000000);  // 2023-11-14 22:13:20 UTC
  // 22:13:20 less 3600 seconds is 21:13:20 on the same day.
  EXPECT_EQ(StagingCutoff(t), "2023-11-14 21:13:20");
}

TEST_F(Staging, AFailedOpeningLeavesNoPlaceholder) {
  // The vehicle does not exist: the insert breaks the foreign key.
  std::vector<stagedPlaceholder> files = {{0, "a", ""}};
  auto st = insertPlaceholders(DB(), "default", "no-such-car", "B1", "invoice", files);
  ASSERT_FALSE(st);
  // Only the common prefix is compared, so the test does not depend on which step reports the
  // error.
  EXPECT_TRUE(str::StartsWith(st.error().message, "stage placeholders: ")) << st.error().message;
  EXPECT_EQ(Count(), 0);
}

}  // namespace
}  // namespace kamvoral::tco::scan
