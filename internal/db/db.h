// The one SQLite connection of the process. All state lives in one database file; it is opened
// once at start (pragmas, then the ordered migrations) and shared by every part of the program.
// Every write locks the connection, so all writes are serialised; a transaction holds the lock
// until it commits or rolls back. Reads never wait for that lock: a single SELECT made while this
// thread holds nothing, and every ReadLock, runs on one of a few read-only connections of the
// file, which in WAL mode see the last commit whatever a writer holds. Statements are prepared
// per call, their parameters bound, their rows read fully before the call returns.
//
//   auto db = db::Open(path);                       // Result<std::shared_ptr<db::DB>>
//   auto rows = (*db)->Query("SELECT id, name FROM cars WHERE owner_profile_id = ?", {pid});
//   auto st = (*db)->Tx([&](db::Conn& c) -> Status { ... c.Exec(...) ...; return Ok(); });
#pragma once

#include <atomic>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "internal/base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kamvoral::db {

// Error kinds callers branch on.
inline constexpr std::string_view kNoRows = "no_rows";          // QueryRow found nothing
inline constexpr std::string_view kClosed = "closed";           // the handle has been closed
inline constexpr std::string_view kConstraint = "constraint";   // UNIQUE, CHECK, FOREIGN KEY, NOT NULL
inline constexpr std::string_view kBusy = "busy";               // another process held the file too long
inline constexpr std::string_view kInterrupted = "interrupted"; // the caller gave up (client gone)

// The error of a single-row read that found no row: "no rows in result set".
Error NoRowsError();
bool IsNoRows(const Error& e);
bool IsClosed(const Error& e);
bool IsConstraint(const Error& e);

// Polled while a statement runs; returning true abandons the statement with kInterrupted.
// Handlers pass a check of their request's cancellation so that a gone client stops its query.
using Interrupt = std::function<bool()>;

// Bytes to bind as a BLOB (a plain string binds as TEXT).
struct BlobView {
  std::string_view bytes;
};

// One bound parameter. It only views strings and bytes: the values must outlive the call,
// which they do when written inline as in Exec(sql, {id, name, 3}).
class Arg {
 public:
  enum class Kind { Null, Int, Real, Text, Blob };

  Arg(std::nullptr_t) {}
  Arg(std::nullopt_t) {}
  template <std::integral I>
  Arg(I v) : kind_(Kind::Int), i_(static_cast<int64_t>(v)) {}
  template <std::floating_point F>
  Arg(F v) : kind_(Kind::Real), d_(static_cast<double>(v)) {}
  Arg(const char* s) : kind_(s ? Kind::Text : Kind::Null), s_(s ? s : "") {}
  Arg(std::string_view s) : kind_(Kind::Text), s_(s) {}
  Arg(const std::string& s) : kind_(Kind::Text), s_(s) {}
  Arg(BlobView b) : kind_(Kind::Blob), s_(b.bytes) {}
  template <class T>
  Arg(const std::optional<T>& v) : Arg(v ? Arg(*v) : Arg(nullptr)) {}

  Kind kind() const { return kind_; }
  int64_t int_value() const { return i_; }
  double real_value() const { return d_; }
  std::string_view text_value() const { return s_; }

 private:
  Kind kind_ = Kind::Null;
  int64_t i_ = 0;
  double d_ = 0;
  std::string_view s_;
};

// One result row, read fully. Columns are addressed by their position in the SELECT list.
// Reading NULL as a number gives 0, as text the empty string; the Opt readers keep NULL apart.
class Row {
 public:
  size_t size() const { return cells_.size(); }
  bool IsNull(size_t i) const;
  int64_t Int(size_t i) const;
  double Real(size_t i) const;
  const std::string& Text(size_t i) const;
  const std::string& Blob(size_t i) const { return Text(i); }  // bytes of a BLOB column
  std::optional<int64_t> OptInt(size_t i) const;
  std::optional<double> OptReal(size_t i) const;
  std::optional<std::string> OptText(size_t i) const;

 private:
  friend class Conn;
  enum class Type { Null, Int, Real, Text, Blob };
  struct Cell {
    Type type = Type::Null;
    int64_t i = 0;
    double d = 0;
    std::string s;
  };
  std::vector<Cell> cells_;
};

struct ExecResult {
  int64_t changes = 0;         // rows inserted, updated or deleted
  int64_t last_insert_id = 0;  // rowid of the last insert on the connection
};

class ReadSpan;
struct Reader;  // one read-only connection of a DB's pool

// The connection while its lock is held (inside DB::Tx, or through DB::Lock).
class Conn {
 public:
  Result<ExecResult> Exec(std::string_view sql, std::initializer_list<Arg> args = {});
  Result<ExecResult> Exec(std::string_view sql, std::span<const Arg> args);
  Result<std::vector<Row>> Query(std::string_view sql, std::initializer_list<Arg> args = {});
  Result<std::vector<Row>> Query(std::string_view sql, std::span<const Arg> args);
  // The first row, or NoRowsError() when there is none.
  Result<Row> QueryRow(std::string_view sql, std::initializer_list<Arg> args = {});
  Result<Row> QueryRow(std::string_view sql, std::span<const Arg> args);
  // Runs a text of several statements separated by semicolons (no parameters).
  Status ExecScript(std::string_view sql);

  // The raw handle for the few uses the wrapper does not cover (the online backup API).
  // Only valid while the lock is held; nullptr once closed.
  sqlite3* Raw() { return handle_; }

 private:
  friend class DB;
  friend Result<std::shared_ptr<class DB>> OpenPinned(const std::string& path);
  Status Check() const;
  Result<std::vector<Row>> Run(std::string_view sql, std::span<const Arg> args, bool want_rows,
                               bool first_only, ExecResult* res);
  Error Fail(int rc) const;

  // Prepared statements kept for the life of the connection, keyed by their SQL text: most
  // requests run the same few reads, and preparing costs more than running them.
  struct StmtCache;
  sqlite3_stmt* Prepare(std::string_view sql, bool* cached);
  void Release(sqlite3_stmt* stmt, bool cached);
  void FinalizeCached();

  sqlite3* handle_ = nullptr;
  const Interrupt* interrupt_ = nullptr;
  std::shared_ptr<StmtCache> cache_;
};

// The lock of the one connection: held by one thread at a time, again and again by that thread
// (a transaction inside a Lock), like a recursive mutex. A thread whose work is a bulk write
// (work::Bulk) takes it only while no other write waits for it: the small writes waiting go
// first, and a bulk write waits for them.
class WriteGate {
 public:
  void lock();
  bool try_lock();
  void unlock();

 private:
  bool FreeFor(bool bulk) const { return depth_ == 0 && (!bulk || small_waiting_ == 0); }
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread::id owner_;
  int depth_ = 0;
  int small_waiting_ = 0;
};

class DB {
 public:
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // The database file path as given to Open.
  const std::string& Path() const { return path_; }

  // Holds the connection for the caller until destroyed. Locking is re-entrant on one thread, so
  // a call made while the same thread holds a transaction runs inside that transaction.
  class Lock {
   public:
    Conn& operator*() { return db_->conn_; }
    Conn* operator->() { return &db_->conn_; }
    ~Lock();
    Lock(Lock&&) = delete;

   private:
    friend class DB;
    friend class ReadSpan;
    friend class ReadLock;
    Lock(DB* db, const Interrupt* interrupt);
    DB* db_;
    std::unique_lock<WriteGate> lock_;
    const Interrupt* saved_;
  };
  // interrupt, when given, must outlive the Lock.
  Lock Acquire(const Interrupt* interrupt = nullptr) { return Lock(this, interrupt); }

  // A connection for a span of pure reads that see one committed state of the file. Unless this
  // thread holds the connection, it is one of a few read-only connections of the file
  // (query_only, one read transaction for the life of the ReadLock), so page reads do not queue
  // behind each other or behind writes; while it lives, DB::Query and DB::QueryRow of this
  // thread read there too. Inside this thread's Lock or transaction it is that connection, so
  // the reads see its uncommitted writes. Writes and transactions never belong here: Exec, Tx
  // and Acquire always use the one connection. Must end on the thread that began it.
  class ReadLock {
   public:
    Conn& operator*() { return *conn_; }
    Conn* operator->() { return conn_; }
    ~ReadLock();
    ReadLock(ReadLock&&) = delete;
    // Whether the reads go to a read-only connection of the pool (this one's or, nested, the
    // enclosing ReadLock's).
    bool Pooled() const { return conn_ != &db_->conn_; }

   private:
    friend class DB;
    ReadLock(DB* db, const Interrupt* interrupt);
    void GiveBack();
    DB* db_;
    std::unique_ptr<Lock> main_;
    Reader* reader_ = nullptr;
    Conn* conn_ = nullptr;
    const void* saved_db_ = nullptr;
    Conn* saved_conn_ = nullptr;
  };
  // interrupt, when given, must outlive the ReadLock.
  ReadLock AcquireRead(const Interrupt* interrupt = nullptr) { return ReadLock(this, interrupt); }

  // One statement each. Exec runs under the lock. Query and QueryRow read in this thread's
  // ReadLock or transaction when it holds one; else a SELECT runs on a read-only connection (it
  // sees every commit that ended before it began) and anything else under the lock.
  Result<ExecResult> Exec(std::string_view sql, std::initializer_list<Arg> args = {});
  Result<std::vector<Row>> Query(std::string_view sql, std::initializer_list<Arg> args = {});
  Result<Row> QueryRow(std::string_view sql, std::initializer_list<Arg> args = {});
  Result<ExecResult> Exec(std::string_view sql, std::span<const Arg> args);
  Result<std::vector<Row>> Query(std::string_view sql, std::span<const Arg> args);
  Result<Row> QueryRow(std::string_view sql, std::span<const Arg> args);

  // Runs fn inside one transaction (BEGIN IMMEDIATE) with the locked connection. fn returns
  // Status or Result<T>; an error (or an exception) rolls back, success commits. fn must do all
  // its database work through the Conn it is given and must not wait for another thread that
  // needs the database.
  template <class F>
  auto Tx(F&& fn, const Interrupt* interrupt = nullptr) -> std::invoke_result_t<F, Conn&> {
    using R = std::invoke_result_t<F, Conn&>;
    Lock lock = Acquire(interrupt);
    // Inside a transaction this thread already holds (a read span), the work is a savepoint.
    const bool nested = InTransaction(*lock);
    if (auto st = nested ? Begin(*lock, "SAVEPOINT kv_tx") : Begin(*lock, "BEGIN IMMEDIATE"); !st) {
      return R(tl::unexpect, st.error());
    }
    auto undo = [&] { nested ? RollbackSavepoint(*lock) : Rollback(*lock); };
    R out = [&]() -> R {
      try {
        return fn(*lock);
      } catch (...) {
        undo();
        throw;
      }
    }();
    if (!out) {
      undo();
      return out;
    }
    if (auto st = nested ? ReleaseSavepoint(*lock) : Commit(*lock); !st) return R(tl::unexpect, st.error());
    return out;
  }

  // Closes the read-only connections; every read goes to the one connection from then on. For a
  // file about to leave WAL mode, which only its one connection may do.
  void CloseReaders();

  // Closes the connection after the running call ends. Every later call fails with an error
  // "database is closed". A second Close does nothing.
  Status Close();
  bool IsOpen();

  // A count that moves whenever a transaction has committed on the file since the last call:
  // through this connection (counted by its commit hook) or through any other connection,
  // other processes included (PRAGMA data_version, asked on a few read-only connections of its
  // own). Equal counts mean the file holds what it held. Takes no lock of the connection.
  // A commit of this connection is counted twice: as it begins to commit and once it has, before
  // its Lock is let go; so rows that a read-only connection began to read after the count was
  // taken hold everything counted, unless the count moved again meanwhile.
  // Inside a FreshScope of this thread the file is asked only when the scope begins.
  uint64_t Epoch();
  // The count as last seen, without asking the file.
  uint64_t KnownEpoch() const { return epoch_.load(std::memory_order_acquire); }
  // Whether the calling thread holds the connection (a Lock, a transaction, a read span).
  bool HeldHere() const;
  // Whether the calling thread reads in a ReadLock of a read-only connection: its reads see the
  // state of the file when that ReadLock's first read began, not necessarily the last commit.
  bool ReadingHere() const;
  // Counts a change made past the SQL layer (pages copied in through the backup API).
  void NoteChange() { epoch_.fetch_add(1, std::memory_order_acq_rel); }

 private:
  friend Result<std::shared_ptr<DB>> OpenPinned(const std::string& path);
  explicit DB(std::string path);
  static Status Begin(Conn& c, std::string_view sql);
  static Status Commit(Conn& c);
  static void Rollback(Conn& c);
  static bool InTransaction(Conn& c);
  static Status ReleaseSavepoint(Conn& c);
  static void RollbackSavepoint(Conn& c);
  friend class ReadSpan;

  friend class FreshScope;
  struct Watchers;
  struct Readers;
  Conn* RoutedReader() const;
  // A read-only connection of the pool, waiting while all are out; nullptr when the pool is
  // closed, cannot open one, or the file has none (in memory). Given back with ReturnReader.
  Reader* BorrowReader();
  void ReturnReader(Reader* r);
  // Runs read on a borrowed reader when sql is a SELECT and this thread holds neither the
  // connection nor a reader; nullopt when it did not run. Defined where it is used.
  template <class F>
  auto OnReader(std::string_view sql, F&& read) -> std::optional<std::invoke_result_t<F, Conn&>>;
  // Set by the commit hook; the Lock that ends after the commit counts it again (see Epoch).
  static int CountCommit(void* db);
  std::atomic<bool> committed_{false};
  std::unique_ptr<Readers> readers_;
  uint64_t AskFile();
  uint64_t AskDataVersion();
  void MapHeader();
  void CloseWatchers();

  std::string path_;
  WriteGate mu_;
  Conn conn_;
  std::atomic<uint64_t> epoch_{1};
  std::unique_ptr<Watchers> watchers_;
};

// For its life on the constructing thread, DB::Epoch of that database asks the file once, when
// the scope begins, and otherwise counts only this connection's commits: the request layers of
// one request see the file as it was when the request began, at the cost of one question.
class FreshScope {
 public:
  explicit FreshScope(DB& db);
  ~FreshScope();
  FreshScope(const FreshScope&) = delete;
  FreshScope& operator=(const FreshScope&) = delete;

 private:
  const DB* saved_;
};

// Holds the connection with one read transaction open for a span of reads that belong
// together (the rows a db::Cached value is made of): they see one state of the database and
// take the file's locks once instead of per statement. End()
// commits and lets the connection go; the destructor does so too. A Tx inside the span runs
// as a savepoint. Must end on the thread that began it.
class ReadSpan {
 public:
  explicit ReadSpan(std::shared_ptr<DB> db);
  ~ReadSpan() { End(); }
  ReadSpan(const ReadSpan&) = delete;
  ReadSpan& operator=(const ReadSpan&) = delete;
  void End();

  // The held connection; only before End.
  Conn& operator*() { return **lock_; }
  // Whether the span opened its own read transaction: its reads then see committed rows only.
  // False inside a transaction this thread already held, or when BEGIN failed.
  bool OwnTransaction() const { return began_; }

 private:
  std::shared_ptr<DB> db_;
  std::unique_ptr<DB::Lock> lock_;
  bool began_ = false;
};

struct Migration {
  int version;
  std::string_view name;
  std::string_view sql;
};

// The schema's migrations in the order of application (not sorted by version).
std::span<const Migration> Migrations();

// Opens the file (created when missing), sets the connection's pragmas and applies every
// migration the file has not seen. Errors: "open database: ..." or "migrate: ...".
Result<std::shared_ptr<DB>> Open(const std::string& path);

// Open with another migration list; for tests that build files at an earlier version.
Result<std::shared_ptr<DB>> OpenWith(const std::string& path, std::span<const Migration> list);

// Opens the file and sets the pragmas, without migrating. Failures carry the pragma's label:
// "enable WAL: unable to open database file". A new file is created 0600; an existing one, the
// files SQLite keeps beside it and the key file "<path>.key" lose any access of other accounts
// first (logged at WARN when that changed anything).
Result<std::shared_ptr<DB>> OpenPinned(const std::string& path);

// Applies the pending migrations of list, each in its own transaction with its row in
// schema_migrations. log_each: whether each one is logged as it runs (not for a scratch database).
Status Migrate(DB& db, std::span<const Migration> list, bool log_each = true);

}  // namespace kamvoral::db
