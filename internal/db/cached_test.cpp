#include "internal/db/cached.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "internal/db/testing.h"

namespace kamvoral::db {
namespace {

// A table with one text value, read through Cached, counting the reads.
class CachedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t_->db->Exec("CREATE TABLE kv (v TEXT)"));
    ASSERT_TRUE(t_->db->Exec("INSERT INTO kv VALUES ('one')"));
  }
  std::string Value() {
    auto v = cached_.Get();
    EXPECT_TRUE(v) << v.error().message;
    return v ? **v : "<error>";
  }
  // Runs sql on a connection of its own, as another process would.
  void Elsewhere(const std::string& sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(t_->path.c_str(), &other), SQLITE_OK);
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(other);
  }

  std::unique_ptr<testing::TempDB> t_ = testing::NewTempDB();
  int reads_ = 0;
  Cached<std::string> cached_{t_->db, [this](Conn& c) -> Result<std::string> {
                                reads_++;
                                auto r = c.QueryRow("SELECT v FROM kv");
                                if (!r) return tl::unexpected(r.error());
                                return r->Text(0);
                              }};
};

TEST_F(CachedTest, KeptUntilACommitHereOrInAnotherConnection) {
  EXPECT_EQ(Value(), "one");
  EXPECT_EQ(Value(), "one");
  std::thread([&] { EXPECT_EQ(Value(), "one"); }).join();  // another thread, same value
  EXPECT_EQ(reads_, 1);

  ASSERT_TRUE(t_->db->Exec("UPDATE kv SET v = 'two'"));
  EXPECT_EQ(Value(), "two");

  Elsewhere("UPDATE kv SET v = 'three'");
  EXPECT_EQ(Value(), "three");
  // After a checkpoint that restarts the log, the next write elsewhere is noticed as well.
  ASSERT_TRUE(t_->db->Query("PRAGMA wal_checkpoint(TRUNCATE)"));
  EXPECT_EQ(Value(), "three");
  Elsewhere("UPDATE kv SET v = 'four'");
  EXPECT_EQ(Value(), "four");
  const int reads = reads_;
  EXPECT_EQ(Value(), "four");
  EXPECT_EQ(reads_, reads);
}

// Another process must still see this one's locks on the wal-index once changes are watched;
// without them it would take itself for the first user of the file and reset the wal-index
// under our connection.
TEST_F(CachedTest, WatchingTheFileKeepsTheLocksOnTheWalIndex) {
  Elsewhere("UPDATE kv SET v = 'two'");
  EXPECT_EQ(Value(), "two");  // the wal-index is mapped and watched by now
  Elsewhere("UPDATE kv SET v = 'three'");
  EXPECT_EQ(Value(), "three");
  const std::string shm = t_->path + "-shm";
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open(shm.c_str(), O_RDWR);
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;  // the whole file
    if (fd < 0 || ::fcntl(fd, F_GETLK, &probe) != 0) ::_exit(2);
    ::_exit(probe.l_type == F_UNLCK ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "no lock of this process is left on " << shm;
}

TEST_F(CachedTest, FailedOrRolledBackWritesLeaveTheValue) {
  EXPECT_EQ(Value(), "one");
  auto undone = t_->db->Tx([&](Conn& c) -> Status {
    if (auto r = c.Exec("UPDATE kv SET v = 'never'"); !r) return tl::unexpected(r.error());
    // Read inside the transaction: shows its own write, but is not kept.
    EXPECT_EQ(Value(), "never");
    return Fail("changed my mind");
  });
  EXPECT_FALSE(undone);
  EXPECT_EQ(Value(), "one");
  Elsewhere("BEGIN; UPDATE kv SET v = 'never'; ROLLBACK");
  EXPECT_EQ(Value(), "one");
}

TEST_F(CachedTest, InsideAFreshScopeTheFileIsAskedOnce) {
  EXPECT_EQ(Value(), "one");
  {
    FreshScope scope(*t_->db);
    Elsewhere("UPDATE kv SET v = 'later'");
    EXPECT_EQ(Value(), "one");  // changed after the scope began
    ASSERT_TRUE(t_->db->Exec("UPDATE kv SET v = 'mine'"));
    EXPECT_EQ(Value(), "mine");  // this connection's commits count at once
  }
  Elsewhere("UPDATE kv SET v = 'after'");
  EXPECT_EQ(Value(), "after");
}

TEST_F(CachedTest, ClosedDatabaseGivesItsError) {
  EXPECT_EQ(Value(), "one");
  ASSERT_TRUE(t_->db->Close());
  auto v = cached_.Get();
  ASSERT_FALSE(v);
  EXPECT_TRUE(IsClosed(v.error())) << v.error().message;
}

}  // namespace
}  // namespace kamvoral::db
