// The replicator against a replica in memory: whatever was synced must restore to the same rows.
#include "internal/backup/replicator.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/backup/restore.h"
#include "internal/backup/testing.h"
#include "internal/db/testing.h"

namespace kamvoral::backup {
namespace {

using testing::IntegrityCheck;
using testing::LogCapture;
using testing::MemoryReplica;
using testing::ReplicaRef;
using testing::Rows;

class ReplicatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t_ = db::testing::NewTempDB();
    ASSERT_TRUE(t_->db->Exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT, data BLOB)"));
  }

  std::unique_ptr<Replicator> NewReplicator(ReplicatorOptions opts = {}) {
    auto r = std::make_unique<Replicator>(t_->db, t_->path, std::make_unique<ReplicaRef>(replica_),
                                          opts);
    EXPECT_TRUE(r->Open());
    return r;
  }

  void Insert(int from, int to, size_t blob = 0) {
    auto st = t_->db->Tx([&](db::Conn& c) -> Status {
      for (int i = from; i < to; i++) {
        std::string data(blob, static_cast<char>('a' + i % 26));
        auto r = c.Exec("INSERT INTO notes (id, body, data) VALUES (?, ?, ?)",
                        {i, "note " + std::to_string(i), db::BlobView{data}});
        if (!r) return tl::unexpected(r.error());
      }
      return Ok();
    });
    ASSERT_TRUE(st) << st.error().message;
  }

  // Restores the replica into a new file and expects the rows of the live database.
  std::string ExpectRestoresLive() {
    std::string out = t_->dir.File("restored-" + std::to_string(restores_++) + ".db");
    auto report = RestoreDatabase(std::stop_token{}, replica_, out);
    EXPECT_TRUE(report) << (report ? "" : report.error().message);
    EXPECT_EQ(IntegrityCheck(out), "ok");
    EXPECT_EQ(Rows(out), Rows(t_->path));
    return out;
  }

  int SegmentsStored() {
    int n = 0;
    for (const auto& name : replica_.Names()) n += name.find("/wal/") != std::string::npos;
    return n;
  }

  off_t WalSize() {
    struct stat st {};
    return ::stat((t_->path + "-wal").c_str(), &st) == 0 ? st.st_size : 0;
  }

  std::unique_ptr<db::testing::TempDB> t_;
  MemoryReplica replica_;
  int restores_ = 0;
};

TEST_F(ReplicatorTest, SnapshotThenFramesRestoreTheSameRows) {
  auto r = NewReplicator();
  Insert(0, 10);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  std::string gen = r->Generation();
  EXPECT_FALSE(gen.empty());
  ExpectRestoresLive();

  // Later changes travel as frames of the same generation: inserts, updates, deletes and
  // values that spill onto overflow pages.
  Insert(10, 40, 9000);
  ASSERT_TRUE(t_->db->Exec("UPDATE notes SET body = 'changed' WHERE id % 3 = 0"));
  ASSERT_TRUE(t_->db->Exec("DELETE FROM notes WHERE id BETWEEN 20 AND 25"));
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  EXPECT_EQ(r->Generation(), gen);
  EXPECT_GE(SegmentsStored(), 1);
  ExpectRestoresLive();

  // Nothing changed: nothing is sent.
  int puts = replica_.Puts();
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  EXPECT_EQ(replica_.Puts(), puts);
  EXPECT_EQ(r->Pending(), 0u);
}

TEST_F(ReplicatorTest, OwnCheckpointsRestartTheLogWithoutLosingFrames) {
  ReplicatorOptions opts;
  opts.checkpoint_frames = 8;
  auto r = NewReplicator(opts);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  std::string gen = r->Generation();
  for (int round = 0; round < 12; round++) {
    Insert(round * 10, round * 10 + 10, 3000);
    ASSERT_TRUE(r->Sync(std::stop_token{}));
  }
  // The log was checkpointed and started over many times, yet one generation holds it all.
  EXPECT_EQ(r->Generation(), gen);
  EXPECT_GE(SegmentsStored(), 12);
  EXPECT_LT(WalSize(), 64 * 1024);
  ExpectRestoresLive();
}

TEST_F(ReplicatorTest, AutomaticCheckpointsStayOffUntilClose) {
  auto r = NewReplicator();
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  std::string gen = r->Generation();
  // Far more than SQLite's 1000 pages in one go between two syncs: an automatic checkpoint
  // here would let the next write start the log over and lose these frames.
  Insert(0, 300, 20000);
  Insert(300, 310);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  EXPECT_EQ(r->Generation(), gen);
  ExpectRestoresLive();

  ASSERT_TRUE(r->Close(std::stop_token{}, false));
  auto row = t_->db->QueryRow("PRAGMA wal_autocheckpoint");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Int(0), 1000);
}

TEST_F(ReplicatorTest, ForeignCheckpointStartsANewGeneration) {
  auto r = NewReplicator();
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  std::string gen = r->Generation();
  Insert(0, 20, 5000);
  // Someone else checkpoints before these frames were taken: they are gone from the log.
  ASSERT_TRUE(t_->db->Query("PRAGMA wal_checkpoint(TRUNCATE)"));
  Insert(20, 30);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  EXPECT_NE(r->Generation(), gen);
  ExpectRestoresLive();
}

TEST_F(ReplicatorTest, UncommittedFramesOfAnotherConnectionStayBehind) {
  ReplicatorOptions opts;
  opts.checkpoint_frames = 1'000'000;
  auto r = NewReplicator(opts);
  Insert(0, 5);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  std::string gen = r->Generation();

  // A second connection with a tiny cache spills a big transaction into the log before it
  // commits; the replicator syncs in the middle of it.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(t_->path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(other,
                   "PRAGMA wal_autocheckpoint=0; PRAGMA cache_size=5; BEGIN;"
                   "INSERT INTO notes (id, body, data) VALUES (100, 'open', zeroblob(400000));",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  off_t before = WalSize();
  ASSERT_GT(before, 100000) << "the open transaction should have spilled into the log";
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  ASSERT_EQ(sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  Insert(5, 8);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  EXPECT_EQ(r->Generation(), gen);
  std::string out = ExpectRestoresLive();
  auto rows = Rows(out);
  EXPECT_THAT(rows, ::testing::Not(::testing::Contains(::testing::HasSubstr("'open'"))));
}

TEST_F(ReplicatorTest, VacuumShrinksTheRestoredFile) {
  auto r = NewReplicator();
  Insert(0, 200, 4000);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  ASSERT_TRUE(t_->db->Exec("DELETE FROM notes WHERE id > 3"));
  ASSERT_TRUE(t_->db->Exec("VACUUM"));
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  std::string out = ExpectRestoresLive();
  auto pages =
      t_->db->QueryRow("SELECT page_count * page_size FROM pragma_page_count, pragma_page_size");
  ASSERT_TRUE(pages);
  EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(out)), pages->Int(0));
}

TEST_F(ReplicatorTest, FailingStoreIsRetriedEverySyncAndLoggedOnce) {
  ReplicatorOptions opts;
  opts.sync_interval = std::chrono::milliseconds(20);
  auto r = NewReplicator(opts);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  LogCapture logs;
  replica_.fail_puts = true;
  r->Start(std::stop_token{});
  Insert(0, 10);
  auto wait_for = [](auto done) {
    for (int i = 0; i < 500 && !done(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  ASSERT_TRUE(wait_for([&] { return logs.Count("backup: sync failed") > 0; }));
  Insert(10, 20);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // about ten more failed syncs
  EXPECT_EQ(logs.Count("level=WARN msg=\"backup: sync failed\""), 1);
  EXPECT_THAT(logs.Text(), ::testing::HasSubstr("connection refused"));

  replica_.fail_puts = false;
  ASSERT_TRUE(wait_for([&] { return logs.Count("backup: sync resumed") == 1; }));
  ASSERT_TRUE(wait_for([&] { return r->Pending() == 0; }));
  ASSERT_TRUE(r->Close(std::stop_token{}, true));
  ExpectRestoresLive();
}

TEST_F(ReplicatorTest, BacklogBeyondItsBoundIsReplacedByANewSnapshot) {
  ReplicatorOptions opts;
  opts.max_pending_bytes = 100 * 1024;
  auto r = NewReplicator(opts);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  std::string gen = r->Generation();
  LogCapture logs;
  replica_.fail_puts = true;
  Insert(0, 50, 5000);
  EXPECT_FALSE(r->Sync(std::stop_token{}));
  EXPECT_EQ(logs.Count("backup: backlog dropped, a new snapshot follows"), 1);
  EXPECT_EQ(r->Pending(), 0u);

  replica_.fail_puts = false;
  Insert(50, 55);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  EXPECT_NE(r->Generation(), gen);
  ExpectRestoresLive();
}

TEST_F(ReplicatorTest, RestoreStopsBeforeAMissingSegmentAndNeverOverwrites) {
  auto r = NewReplicator();
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  Insert(0, 5);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  auto after_first = Rows(t_->path);
  Insert(5, 10);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  Insert(10, 15);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  replica_.Erase(SegmentName(r->Generation(), 1));

  std::string out = t_->dir.File("gap.db");
  auto report = RestoreDatabase(std::stop_token{}, replica_, out);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->segments, 1u);
  EXPECT_EQ(report->missing_segment, std::optional<uint64_t>(1));
  EXPECT_EQ(IntegrityCheck(out), "ok");
  EXPECT_EQ(Rows(out), after_first);

  auto again = RestoreDatabase(std::stop_token{}, replica_, out);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().message, ::testing::HasSubstr("already exists"));
  EXPECT_EQ(Rows(out), after_first);
}

TEST_F(ReplicatorTest, RestoreRefusesAnObjectThatIsNotAsStored) {
  auto r = NewReplicator();
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  Insert(0, 10, 3000);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  Insert(10, 20);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  const std::string gen = r->Generation();
  const std::string snapshot = SnapshotName(gen);
  ASSERT_EQ(SegmentsStored(), 2);
  auto ps = t_->db->QueryRow("PRAGMA page_size");
  ASSERT_TRUE(ps);
  const size_t frame = wal::kFrameHeaderSize + static_cast<size_t>(ps->Int(0));
  ASSERT_GE(replica_.Bytes(SegmentName(gen, 0)).size(), 2 * frame);
  const size_t page_data = wal::kFrameHeaderSize + 100;

  struct Case {
    const char* what;
    bool stored_digests;  // false: as stored before uploads kept a digest
    std::string object;
    size_t offset;
    std::string where;  // the start of the message: the object and the frame
    std::string why;
  };
  const std::string seg0 = SegmentName(gen, 0), seg1 = SegmentName(gen, 1);
  const Case cases[] = {
      {"a page of the snapshot", true, snapshot, replica_.Bytes(snapshot).size() / 2,
       "snapshot " + snapshot + " is damaged: ", "not as stored with it"},
      {"page data of a segment", true, seg1, page_data, "segment " + seg1 + " is damaged: ",
       "not as stored with it"},
      // Without a digest of their own, the frames' checksums still tell.
      {"page data of a later frame", false, seg0, frame + page_data,
       "segment " + seg0 + " is damaged: frame 2 of ", "does not match its checksum"},
      {"the first frame of the next segment", false, seg1, page_data,
       "segment " + seg1 + " is damaged: frame 1 of ", "does not match its checksum"},
      {"a salt of a later frame", false, seg0, frame + 8,
       "segment " + seg0 + " is damaged: frame 2 of ", "has other salts than the frame before it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.stored_digests) replica_.ForgetDigests();
    replica_.ChangeByte(c.object, c.offset);
    std::string out = t_->dir.File("damaged.db");
    auto report = RestoreDatabase(std::stop_token{}, replica_, out);
    replica_.ChangeByte(c.object, c.offset);  // as it was
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, kDamaged);
    EXPECT_THAT(report.error().message, ::testing::StartsWith(c.where));
    EXPECT_THAT(report.error().message, ::testing::HasSubstr(c.why));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".restoring"));
  }
  // Undamaged, a bucket without digests restores as before.
  ExpectRestoresLive();
}

}  // namespace
}  // namespace kamvoral::backup
