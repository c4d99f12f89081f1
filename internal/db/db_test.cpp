#include "internal/db/db.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "internal/base/log_capture.h"
#include "internal/base/work_pool.h"
#include "internal/db/cached.h"
#include "internal/db/testing.h"

namespace kamvoral::db {
namespace {

using testing::NewTempDB;
using testing::TempDir;

TEST(Open, PragmasOfTheConnection) {
  auto t = NewTempDB();
  auto& db = *t->db;
  EXPECT_EQ(db.QueryRow("PRAGMA journal_mode")->Text(0), "wal");
  EXPECT_EQ(db.QueryRow("PRAGMA foreign_keys")->Int(0), 1);
  EXPECT_EQ(db.QueryRow("PRAGMA synchronous")->Int(0), 1);  // NORMAL
  EXPECT_EQ(db.QueryRow("PRAGMA busy_timeout")->Int(0), 5000);
  EXPECT_EQ(db.Path(), t->path);
}

TEST(Open, MissingFolderNamesTheFirstPragma) {
  TempDir dir;
  auto db = Open(dir.File("missing/kamvoral.db"));
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().message, "open database: enable WAL: unable to open database file");
}

// The database and the files SQLite keeps beside it are readable by their owner alone, whatever
// the process's file mode mask allows.
TEST(Open, NewFilesAreTheOwnersAlone) {
  TempDir dir;
  const mode_t saved = ::umask(022);
  const std::string path = dir.File("kamvoral.db");
  auto db = Open(path);
  ::umask(saved);
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE((*db)->Exec("CREATE TABLE t (x)"));
  ASSERT_TRUE((*db)->Exec("INSERT INTO t VALUES (1)"));
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
  }
}

// A database that an older version left readable by others is narrowed at the next start, its
// companions and key file with it, and the log says so once.
TEST(Open, AnExistingDatabaseReadableByOthersIsMadeTheOwnersAlone) {
  TempDir dir;
  const std::string path = dir.File("kamvoral.db");
  {
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE((*db)->Exec("CREATE TABLE t (x)"));
    ASSERT_TRUE((*db)->Close());
  }
  const std::vector<std::string> files = {path, path + "-wal", path + "-shm", path + ".key"};
  for (const std::string& file : files) {
    if (file != path) {
      FILE* f = std::fopen(file.c_str(), "w");  // an empty log and index, a key of the right size
      ASSERT_NE(f, nullptr) << file;
      if (file.ends_with(".key")) std::fputs("0123456789abcdef0123456789abcdef", f);
      std::fclose(f);
    }
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0) << file;
  }
  auto mode = [](const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
  };
  {
    log::LogCapture logs;
    auto db = Open(path);
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE((*db)->Exec("INSERT INTO t VALUES (1)"));
    for (const std::string& file : files) EXPECT_EQ(mode(file), 0600u) << file;
    EXPECT_EQ(logs.Count("now by their owner alone"), 1) << logs.Text();
    for (const std::string& file : files) EXPECT_EQ(logs.Count(file + " (0644)"), 1) << file << "\n" << logs.Text();
    ASSERT_TRUE((*db)->Close());
  }
  log::LogCapture again;
  auto db = Open(path);
  ASSERT_TRUE(db) << db.error().message;
  EXPECT_EQ(again.Count("readable by other accounts"), 0) << again.Text();
  EXPECT_EQ(mode(path), 0600u);
}

TEST(Conn, ValuesRoundTrip) {
  auto t = NewTempDB();
  auto& db = *t->db;
  ASSERT_TRUE(db.Exec("CREATE TABLE t (a, b, c, d, e)"));
  const std::string bytes("\x00\x01\xff jpeg", 8);
  std::optional<std::string> none;
  ASSERT_TRUE(db.Exec("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                      {"Öffentlich AC", 42, 0.45, BlobView{bytes}, none}));
  ASSERT_TRUE(db.Exec("INSERT INTO t VALUES (?, ?, ?, ?, ?)",
                      {std::string_view(), int64_t{1} << 40, -1.5, BlobView{}, nullptr}));
  auto rows = db.Query("SELECT a, b, c, d, e, typeof(d) FROM t ORDER BY rowid");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 2u);
  const Row& r = (*rows)[0];
  EXPECT_EQ(r.Text(0), "Öffentlich AC");
  EXPECT_EQ(r.Int(1), 42);
  EXPECT_DOUBLE_EQ(r.Real(2), 0.45);
  EXPECT_EQ(r.Blob(3), bytes);
  EXPECT_TRUE(r.IsNull(4));
  EXPECT_EQ(r.OptText(4), std::nullopt);
  const Row& r2 = (*rows)[1];
  EXPECT_EQ(r2.OptText(0), "");  // empty text is not NULL
  EXPECT_EQ(r2.Int(1), int64_t{1} << 40);
  EXPECT_EQ(r2.Text(5), "blob");  // an empty blob stays a blob
}

TEST(Conn, ErrorsCarryTheirKind) {
  auto t = NewTempDB();
  auto& db = *t->db;
  ASSERT_TRUE(db.Exec("CREATE TABLE t (k TEXT PRIMARY KEY)"));
  ASSERT_TRUE(db.Exec("INSERT INTO t VALUES ('a')"));

  auto dup = db.Exec("INSERT INTO t VALUES ('a')");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(IsConstraint(dup.error()));
  EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: t.k");

  auto none = db.QueryRow("SELECT k FROM t WHERE k = ?", {"b"});
  ASSERT_FALSE(none);
  EXPECT_TRUE(IsNoRows(none.error()));
  EXPECT_EQ(none.error().message, "no rows in result set");

  auto bad = db.Query("SELECT nope FROM t");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "no such column: nope");

  auto count = db.Exec("INSERT INTO t VALUES (?)", {"x", "y"});
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message, "expected 1 arguments, got 2");

  auto res = db.Exec("DELETE FROM t");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->changes, 1);
}

TEST(Tx, CommitsOrRollsBackAsOne) {
  auto t = NewTempDB();
  auto& db = *t->db;
  ASSERT_TRUE(db.Exec("CREATE TABLE t (n INTEGER)"));

  auto ok = db.Tx([](Conn& c) -> Result<int> {
    if (auto r = c.Exec("INSERT INTO t VALUES (1)"); !r) return tl::unexpected(r.error());
    return 7;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);

  auto failed = db.Tx([](Conn& c) -> Status {
    (void)c.Exec("INSERT INTO t VALUES (2)");
    return Fail("refused");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "refused");

  EXPECT_THROW(db.Tx([](Conn& c) -> Status {
    (void)c.Exec("INSERT INTO t VALUES (3)");
    throw std::runtime_error("boom");
  }),
               std::runtime_error);

  // A call through the handle on the thread that holds the transaction joins it.
  (void)db.Tx([&](Conn&) -> Status {
    (void)db.Exec("INSERT INTO t VALUES (4)");
    return Fail("undo");
  });

  auto rows = db.Query("SELECT n FROM t");
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Int(0), 1);
  // The connection is usable after every outcome: no transaction is left open.
  EXPECT_TRUE(db.Tx([](Conn&) -> Status { return Ok(); }));
}

TEST(ReadSpan, TxInsideIsASavepointAndTheSpanEndsClean) {
  auto t = NewTempDB();
  std::shared_ptr<DB> db = t->db;
  ASSERT_TRUE(db->Exec("CREATE TABLE t (n INTEGER)"));
  {
    ReadSpan span(db);
    EXPECT_TRUE(db->Query("SELECT n FROM t"));
    auto kept = db->Tx([](Conn& c) -> Status {
      if (auto r = c.Exec("INSERT INTO t VALUES (1)"); !r) return tl::unexpected(r.error());
      return Ok();
    });
    ASSERT_TRUE(kept) << kept.error().message;
    auto undone = db->Tx([](Conn& c) -> Status {
      (void)c.Exec("INSERT INTO t VALUES (2)");
      return Fail("undo");
    });
    EXPECT_FALSE(undone);
    span.End();
    // Another thread gets the connection once the span has ended.
    std::thread other([&] { EXPECT_TRUE(db->Exec("INSERT INTO t VALUES (3)")); });
    other.join();
  }
  auto rows = db->Query("SELECT n FROM t ORDER BY n");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].Int(0), 1);
  EXPECT_EQ((*rows)[1].Int(0), 3);
  EXPECT_TRUE(db->Tx([](Conn&) -> Status { return Ok(); }));  // nothing left open
}

TEST(Tx, ConcurrentWritersAreSerialised) {
  auto t = NewTempDB();
  auto& db = *t->db;
  ASSERT_TRUE(db.Exec("CREATE TABLE c (n INTEGER)"));
  ASSERT_TRUE(db.Exec("INSERT INTO c VALUES (0)"));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&] {
      for (int j = 0; j < 25; j++) {
        // Read, then write: only correct when nobody else runs in between.
        auto st = db.Tx([](Conn& c) -> Status {
          auto r = c.QueryRow("SELECT n FROM c");
          if (!r) return tl::unexpected(r.error());
          if (auto w = c.Exec("UPDATE c SET n = ?", {r->Int(0) + 1}); !w) {
            return tl::unexpected(w.error());
          }
          return Ok();
        });
        if (!st) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(db.QueryRow("SELECT n FROM c")->Int(0), 200);
}

TEST(Conn, InterruptStopsALongQuery) {
  auto t = NewTempDB();
  // The client goes away while the statement runs, not before.
  int polls = 0;
  Interrupt gone = [&] { return ++polls > 3; };
  {
    auto lock = t->db->Acquire(&gone);
    auto r = lock->Query(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000000) "
        "SELECT count(*) FROM n");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, kInterrupted);
    EXPECT_GT(polls, 3);
  }
  // The check ends with its lock: the next caller's statements run to the end.
  EXPECT_TRUE(t->db->QueryRow("SELECT count(*) FROM (SELECT 1 UNION ALL SELECT 2)"));
}

TEST(DB, ClosedHandleRefusesEveryCall) {
  auto t = NewTempDB();
  auto& db = *t->db;
  ASSERT_TRUE(db.Close());
  EXPECT_FALSE(db.IsOpen());
  auto q = db.Query("SELECT 1");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().message, "database is closed");
  EXPECT_TRUE(IsClosed(q.error()));
  auto tx = db.Tx([](Conn&) -> Status { return Ok(); });
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error().message, "begin transaction: database is closed");
  EXPECT_TRUE(db.Close());
}

}  // namespace
}  // namespace kamvoral::db

namespace kamvoral::db {
namespace {

TEST(ReadLock, SeesWhatCommittedBeforeItBegan) {
  auto t = testing::NewTempDB();
  auto& db = *t->db;
  ASSERT_TRUE(db.Exec("CREATE TABLE t (v INTEGER)"));
  for (int i = 1; i <= 3; i++) {
    ASSERT_TRUE(db.Tx([&](Conn& c) -> Status {
      if (auto r = c.Exec("INSERT INTO t (v) VALUES (?)", {i}); !r) return tl::unexpected(r.error());
      return Ok();
    }));
    auto r = db.AcquireRead();
    EXPECT_TRUE(r.Pooled());
    EXPECT_EQ(r->QueryRow("SELECT COUNT(*) FROM t")->Int(0), i);
    EXPECT_EQ(db.QueryRow("SELECT MAX(v) FROM t")->Int(0), i);  // routed to the same reader
  }
}

TEST(ReadLock, OneStateWhileAWriteCommitsMeanwhile) {
  auto t = testing::NewTempDB();
  auto& db = *t->db;
  ASSERT_TRUE(db.Exec("CREATE TABLE t (v INTEGER)"));
  ASSERT_TRUE(db.Exec("INSERT INTO t (v) VALUES (1)"));
  {
    auto r = db.AcquireRead();
    ASSERT_TRUE(r.Pooled());
    EXPECT_EQ(r->QueryRow("SELECT COUNT(*) FROM t")->Int(0), 1);
    // A writer on another thread is not held back by the read.
    std::thread([&] { ASSERT_TRUE(db.Exec("INSERT INTO t (v) VALUES (2)")); }).join();
    EXPECT_EQ(r->QueryRow("SELECT COUNT(*) FROM t")->Int(0), 1);
  }
  EXPECT_EQ(db.AcquireRead()->QueryRow("SELECT COUNT(*) FROM t")->Int(0), 2);
}

TEST(ReadLock, NeverWrites) {
  auto t = testing::NewTempDB();
  auto& db = *t->db;
  ASSERT_TRUE(db.Exec("CREATE TABLE t (v INTEGER)"));
  {
    auto r = db.AcquireRead();
    ASSERT_TRUE(r.Pooled());
    EXPECT_FALSE(r->Exec("INSERT INTO t (v) VALUES (1)"));
    EXPECT_FALSE(db.Query("INSERT INTO t (v) VALUES (1) RETURNING v"));
    // Exec of the database is a write and goes to the one connection.
    EXPECT_TRUE(db.Exec("INSERT INTO t (v) VALUES (2)"));
  }
  auto rows = db.Query("SELECT v FROM t");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].Int(0), 2);
  // The one connection's settings are untouched by the readers.
  EXPECT_EQ(db.QueryRow("PRAGMA query_only")->Int(0), 0);
  EXPECT_EQ(db.QueryRow("PRAGMA foreign_keys")->Int(0), 1);
}

TEST(ReadLock, InsideATransactionReadsItsOwnWrites) {
  auto t = testing::NewTempDB();
  auto& db = *t->db;
  ASSERT_TRUE(db.Exec("CREATE TABLE t (v INTEGER)"));
  ASSERT_TRUE(db.Tx([&](Conn& c) -> Status {
    if (auto r = c.Exec("INSERT INTO t (v) VALUES (7)"); !r) return tl::unexpected(r.error());
    auto r = db.AcquireRead();
    EXPECT_FALSE(r.Pooled());
    EXPECT_EQ(r->QueryRow("SELECT COUNT(*) FROM t")->Int(0), 1);
    EXPECT_EQ(db.QueryRow("SELECT COUNT(*) FROM t")->Int(0), 1);
    return Ok();
  }));
  // A Lock taken inside a read sends that thread's reads to the one connection again.
  auto r = db.AcquireRead();
  auto l = db.Acquire();
  ASSERT_TRUE(l->Exec("BEGIN"));
  ASSERT_TRUE(l->Exec("INSERT INTO t (v) VALUES (8)"));
  EXPECT_EQ(db.QueryRow("SELECT COUNT(*) FROM t")->Int(0), 2);
  EXPECT_EQ(r->QueryRow("SELECT COUNT(*) FROM t")->Int(0), 1);  // the reader's own state
  ASSERT_TRUE(l->Exec("ROLLBACK"));
}

TEST(ReadLock, ManyThreadsShareAFewReadersAndCloseWaits) {
  auto t = testing::NewTempDB();
  auto db = t->db;
  ASSERT_TRUE(db->Exec("CREATE TABLE t (v INTEGER)"));
  std::atomic<int> seen{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; i++) {
    threads.emplace_back([&, i] {
      for (int k = 0; k < 20; k++) {
        if (k % 5 == 0) {
          ASSERT_TRUE(db->Exec("INSERT INTO t (v) VALUES (?)", {i}));
        }
        auto r = db->AcquireRead();
        auto n = r->QueryRow("SELECT COUNT(*) FROM t");
        ASSERT_TRUE(n);
        if (n->Int(0) > 0) seen++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(seen.load(), 12 * 20);  // every thread read after its own first commit
  ASSERT_TRUE(db->Close());
  auto r = db->AcquireRead();
  EXPECT_FALSE(r.Pooled());
  EXPECT_FALSE(r->Query("SELECT 1"));  // closed
}


// While one write holds the connection uncommitted and more writers queue behind it, a single
// read, a read span and a kept value that must be read again all answer, with what was
// committed; then the writes commit one after another and every row is there.
TEST(Reads, NeverWaitForAWriteHeldOpen) {
  auto t = NewTempDB();
  auto db = t->db;
  ASSERT_TRUE(db->Exec("CREATE TABLE t (v INTEGER)"));
  ASSERT_TRUE(db->Exec("INSERT INTO t (v) VALUES (0)"));
  Cached<int64_t> count(db, [](Conn& c) -> Result<int64_t> {
    auto r = c.QueryRow("SELECT COUNT(*) FROM t");
    if (!r) return tl::unexpected(r.error());
    return r->Int(0);
  });
  ASSERT_EQ(**count.Get(), 1);
  ASSERT_TRUE(db->Exec("INSERT INTO t (v) VALUES (9)"));  // the kept count is stale now

  testing::HeldWrite held(*db, "INSERT INTO t (v) VALUES (1)");
  std::vector<std::thread> queued;
  for (int i = 2; i <= 4; i++) {
    queued.emplace_back([&, i] {
      EXPECT_TRUE(db->Tx([&](Conn& c) -> Status {
        if (auto r = c.Exec("INSERT INTO t (v) VALUES (?)", {i}); !r) return tl::unexpected(r.error());
        return Ok();
      }));
    });
  }
  EXPECT_EQ(db->QueryRow("SELECT COUNT(*) FROM t")->Int(0), 2);
  EXPECT_EQ(db->Query("SELECT v FROM t ORDER BY v")->size(), 2u);
  {
    auto r = db->AcquireRead();
    EXPECT_TRUE(r.Pooled());
    EXPECT_EQ(r->QueryRow("SELECT MAX(v) FROM t")->Int(0), 9);
    EXPECT_EQ(**count.Get(), 2);  // inside a read span: that span's state
  }
  EXPECT_EQ(**count.Get(), 2);
  EXPECT_TRUE(held.Release()) << "a read waited for the write";
  for (auto& th : queued) th.join();
  EXPECT_EQ(**count.Get(), 6);
  EXPECT_EQ(db->QueryRow("SELECT group_concat(v) FROM (SELECT v FROM t ORDER BY v)")->Text(0), "0,1,2,3,4,9");
}

// A write that waits on a work thread for another write marks its thread as waiting: a read
// queued behind it runs meanwhile on a spare, though the pool keeps a single thread runnable.
TEST(Reads, AWriterWaitingOnAWorkThreadLeavesRoomForAReadBehindIt) {
  auto t = NewTempDB();
  auto db = t->db;
  ASSERT_TRUE(db->Exec("CREATE TABLE t (v INTEGER)"));
  testing::HeldWrite held(*db, "INSERT INTO t (v) VALUES (1)");
  std::mutex mu;
  std::condition_variable cv;
  bool wrote = false;
  int64_t read = -1;
  {
    work::Pool pool(/*runnable=*/1, /*max_threads=*/4);
    pool.Post([&] {
      EXPECT_TRUE(db->Exec("INSERT INTO t (v) VALUES (2)"));
      std::lock_guard l(mu);
      wrote = true;
    });
    pool.Post([&] {
      auto n = db->QueryRow("SELECT COUNT(*) FROM t");
      std::lock_guard l(mu);
      read = n ? n->Int(0) : -2;
      cv.notify_all();
    });
    {
      std::unique_lock l(mu);
      cv.wait(l, [&] { return read != -1; });
      EXPECT_EQ(read, 0);
      EXPECT_FALSE(wrote);
    }
    EXPECT_TRUE(held.Release()) << "the read waited for the writes";
  }  // the pool runs what it holds before it goes
  EXPECT_TRUE(wrote);
  EXPECT_EQ(db->QueryRow("SELECT COUNT(*) FROM t")->Int(0), 2);
}

// Small writes that wait for the connection go before the bulk writes (imports of thousands of
// rows) waiting with them, whichever came first; a bulk write alone takes it as ever, and a
// thread that holds it takes it again.
TEST(Writes, SmallWritesWaitingGoBeforeBulkOnes) {
  auto t = NewTempDB();
  auto db = t->db;
  ASSERT_TRUE(db->Exec("CREATE TABLE t (v TEXT)"));
  std::vector<std::thread> writers;
  {
    auto held = db->Acquire();  // a write being written
    auto write = [&](const char* v, bool bulk) {
      writers.emplace_back([&db, v, bulk] {
        work::Bulk mark(bulk);
        EXPECT_TRUE(db->Tx([v](Conn& c) -> Status {
          if (auto r = c.Exec("INSERT INTO t (v) VALUES (?)", {v}); !r) return tl::unexpected(r.error());
          return Ok();
        }));
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // waiting, in this order
    };
    write("import 1", true);
    write("import 2", true);
    write("save 1", false);
    write("save 2", false);
  }
  for (auto& w : writers) w.join();
  auto order = db->QueryRow("SELECT group_concat(v, ',') FROM (SELECT v FROM t ORDER BY rowid)");
  ASSERT_TRUE(order);
  const std::string got = order->Text(0);
  EXPECT_TRUE(got == "save 1,save 2,import 1,import 2" || got == "save 2,save 1,import 1,import 2" ||
              got == "save 1,save 2,import 2,import 1" || got == "save 2,save 1,import 2,import 1")
      << got;
  work::Bulk alone;
  EXPECT_TRUE(db->Exec("INSERT INTO t (v) VALUES ('import 3')"));
}

}  // namespace
}  // namespace kamvoral::db
