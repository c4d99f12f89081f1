// The replicator against a replica in memory: whatever was synced must restore to the same rows.
#include "internal/backup/replicator.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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
    if (report) {
      EXPECT_EQ(report->missing_segment, std::nullopt);
      EXPECT_EQ(report->foreign_segment, std::nullopt);
    }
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

TEST_F(ReplicatorTest, RestoreStopsBeforeAMissingSegmentAndSaysHowFarItGot) {
  auto r = NewReplicator();
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  // What the database held after the snapshot and after each of the four segments.
  std::vector<std::vector<std::string>> after = {Rows(t_->path)};
  for (int i = 0; i < 4; i++) {
    Insert(i * 5, i * 5 + 5);
    ASSERT_TRUE(r->Sync(std::stop_token{}));
    after.push_back(Rows(t_->path));
  }
  ASSERT_EQ(SegmentsStored(), 4);
  const std::string gen = r->Generation();

  struct Case {
    uint64_t missing;
    uint64_t applied;
    std::string holds;  // what the message says the output holds
    std::string later;  // and what it says of the segments after the hole
  };
  const Case cases[] = {
      {0, 0, "holds the snapshot only, the state before segment 0",
       "; the 3 segments stored after it, up to segment 3, are not applied"},
      {1, 1, "holds the snapshot and segment 0 (",
       "; the 2 segments stored after it, up to segment 3"},
      {2, 2, "holds the snapshot and segments 0 to 1 (",
       "the changes before segment 2; segment 3, stored after it, is not applied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    const std::string name = SegmentName(gen, c.missing);
    std::string bytes = replica_.Bytes(name);
    replica_.Erase(name);
    std::string out = t_->dir.File("gap-" + std::to_string(c.missing) + ".db");
    auto report = RestoreDatabase(std::stop_token{}, replica_, out);
    ASSERT_TRUE(replica_.Put({}, name, Payload{bytes, {}}));  // as it was
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->missing_segment, std::optional<uint64_t>(c.missing));
    EXPECT_EQ(report->segments, c.applied);
    EXPECT_EQ(report->later_segments, 3 - c.missing);
    // The prefix is kept: whole, and every change before the hole.
    EXPECT_EQ(IntegrityCheck(out), "ok");
    EXPECT_EQ(Rows(out), after[c.applied]);
    EXPECT_FALSE(std::filesystem::exists(out + ".restoring"));
    std::string msg = MissingSegmentMessage(*report, out);
    EXPECT_THAT(msg, ::testing::StartsWith("segment " + std::to_string(c.missing) +
                                           " of generation " + gen + " is missing (" + name +
                                           "): the restore is not whole. " + out + " " + c.holds));
    EXPECT_THAT(msg, ::testing::HasSubstr(c.later));
  }
  // A segment after the last one shipped, with a hole before it, is not applied either.
  ASSERT_TRUE(
      replica_.Put({}, SegmentName(gen, 6), Payload{replica_.Bytes(SegmentName(gen, 3)), {}}));
  auto report = RestoreDatabase(std::stop_token{}, replica_, t_->dir.File("beyond.db"));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->missing_segment, std::optional<uint64_t>(4));
  EXPECT_EQ(report->segments, 4u);
  EXPECT_THAT(MissingSegmentMessage(*report, "beyond.db"),
              ::testing::EndsWith("; segment 6, stored after it, is not applied"));
  EXPECT_EQ(Rows(t_->dir.File("beyond.db")), after[4]);

  // The output path is never written over.
  std::string out = t_->dir.File("gap-1.db");
  auto again = RestoreDatabase(std::stop_token{}, replica_, out);
  ASSERT_FALSE(again);
  EXPECT_THAT(again.error().message, ::testing::HasSubstr("already exists"));
  EXPECT_EQ(Rows(out), after[1]);
}

// Asks to stop the restore when it fetches the given object, and notes whether the scratch file
// existed then.
class StopAt final : public ReplicaRef {
 public:
  StopAt(ReplicaClient& r, std::string name, std::string scratch)
      : ReplicaRef(r), name_(std::move(name)), scratch_(std::move(scratch)) {}
  std::stop_source source;
  bool scratch_seen = false;

  Result<Fetched> Get(std::stop_token s, std::string_view n) override {
    if (n == name_) {
      scratch_seen = std::filesystem::exists(scratch_);
      source.request_stop();
    }
    return ReplicaRef::Get(s, n);
  }

 private:
  std::string name_, scratch_;
};

TEST_F(ReplicatorTest, AStoppedRestoreLeavesNoFile) {
  auto r = NewReplicator();
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  for (int i = 0; i < 3; i++) {
    Insert(i * 5, i * 5 + 5);
    ASSERT_TRUE(r->Sync(std::stop_token{}));
  }
  std::string out = t_->dir.File("stopped.db");
  // Stopped between two segments, and even when the store answers the request at hand.
  StopAt replica(replica_, SegmentName(r->Generation(), 1), out + ".restoring");
  auto report = RestoreDatabase(replica.source.get_token(), replica, out);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, kInterrupted);
  EXPECT_TRUE(replica.scratch_seen);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(out + ".restoring"));
  ExpectRestoresLive();
}

// Runs a step of the test when the restore fetches the given object, as another program would
// act while the restore is under way.
class OnFetch final : public ReplicaRef {
 public:
  OnFetch(ReplicaClient& r, std::string name, std::function<void()> step)
      : ReplicaRef(r), name_(std::move(name)), step_(std::move(step)) {}

  Result<Fetched> Get(std::stop_token s, std::string_view n) override {
    if (n == name_) step_();
    return ReplicaRef::Get(s, n);
  }

 private:
  std::string name_;
  std::function<void()> step_;
};

void WriteFile(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A file written at the output path while the restore runs is not replaced: the last step
// refuses it and names the path, and the scratch file goes.
TEST_F(ReplicatorTest, RestoreLeavesAFileThatAppearedAtItsOutput) {
  auto r = NewReplicator();
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  Insert(0, 5);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  const std::string out = t_->dir.File("appeared.db");
  OnFetch replica(replica_, SegmentName(r->Generation(), 0), [&] { WriteFile(out, "another restore's"); });
  auto report = RestoreDatabase(std::stop_token{}, replica, out);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message,
            "move to " + out + ": a file appeared there while the restore ran; it is left as it was");
  EXPECT_EQ(ReadFile(out), "another restore's");
  EXPECT_FALSE(std::filesystem::exists(out + ".restoring"));
}

// A scratch file already there, or a side file of one that SQLite would replay into the rebuilt
// file, belongs to another restore or a killed one: refused by its name, and left as it was.
TEST_F(ReplicatorTest, RestoreLeavesAScratchFileItDidNotMake) {
  auto r = NewReplicator();
  Insert(0, 5);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  const std::string out = t_->dir.File("scratch.db");
  for (const char* taken : {".restoring", ".restoring-wal", ".restoring-journal"}) {
    SCOPED_TRACE(taken);
    const std::string path = out + taken;
    WriteFile(path, "another restore's");
    auto report = RestoreDatabase(std::stop_token{}, replica_, out);
    ASSERT_FALSE(report);
    EXPECT_THAT(report.error().message, ::testing::StartsWith(path + " already exists"));
    EXPECT_EQ(ReadFile(path), "another restore's");
    EXPECT_FALSE(std::filesystem::exists(out));
    std::filesystem::remove(path);
  }
  auto report = RestoreDatabase(std::stop_token{}, replica_, out);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(Rows(out), Rows(t_->path));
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

void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

TEST_F(ReplicatorTest, FailedIntegrityCheckNamesTheGenerationAndTheSegmentThatBrokeTheRun) {
  auto r = NewReplicator();
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  Insert(0, 20);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  Insert(20, 40);
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  // The last segment leaves the table of notes (page 2) alone.
  ASSERT_TRUE(t_->db->Exec("CREATE TABLE other (id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(r->Sync(std::stop_token{}));
  ASSERT_EQ(SegmentsStored(), 3);
  const std::string gen = r->Generation();
  auto ps = t_->db->QueryRow("PRAGMA page_size");
  ASSERT_TRUE(ps);
  const size_t page = static_cast<size_t>(ps->Int(0)), frame = wal::kFrameHeaderSize + page;

  // A segment of another log, stored with its digest: one committed frame that makes page 2
  // garbage. Its frames are whole and follow one another, so only the integrity check tells.
  auto foreign_for = [&](const std::string& replaced) {
    const std::string original = replica_.Bytes(replaced);
    auto last = wal::ParseFrameHeader(
        reinterpret_cast<const unsigned char*>(original.data() + original.size() - frame));
    std::string f(frame, '\x5a');
    Put32(f, 0, 2);
    Put32(f, 4, last.commit_size);
    Put32(f, 8, last.salt1 + 7);
    Put32(f, 12, last.salt2 ^ 0x5a5a5a5au);
    return f;
  };
  struct Case {
    const char* what;
    uint64_t replaced;
    bool named;  // whether a later segment shows the run going on past it
  };
  const Case cases[] = {
      {"a segment in the middle", 1, true},
      {"the last segment", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = SegmentName(gen, c.replaced);
    const std::string original = replica_.Bytes(name);
    ASSERT_TRUE(replica_.Put({}, name, Payload{foreign_for(name), {}}));
    std::string out = t_->dir.File("foreign.db");
    auto report = RestoreDatabase(std::stop_token{}, replica_, out);
    ASSERT_TRUE(replica_.Put({}, name, Payload{original, {}}));  // as it was
    ASSERT_FALSE(report);
    EXPECT_THAT(report.error().message,
                ::testing::StartsWith("integrity check of the database rebuilt from generation " +
                                      gen + ": "));
    const std::string broke = "; segment " + std::to_string(c.replaced) + " (" + name +
                              ") broke the run of log frames: its frames belong to another log";
    if (c.named) {
      EXPECT_THAT(report.error().message, ::testing::HasSubstr(broke));
      EXPECT_EQ(report.error().kind, kDamaged);
    } else {
      EXPECT_THAT(report.error().message, ::testing::Not(::testing::HasSubstr("broke the run")));
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(out + ".restoring"));
  }
  ExpectRestoresLive();
}

}  // namespace
}  // namespace kamvoral::backup
