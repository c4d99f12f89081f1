#include "internal/db/db.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <condition_variable>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/base/work_pool.h"

namespace kamvoral::db {
namespace {

constexpr std::string_view kClosedMessage = "database is closed";

std::string KindOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      return std::string(kConstraint);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return std::string(kBusy);
    case SQLITE_INTERRUPT:
      return std::string(kInterrupted);
    default:
      return {};
  }
}

// Gives the statement back on every way out: reset and kept when cached, else finalised.
struct Stmt {
  Conn* conn = nullptr;
  sqlite3_stmt* s = nullptr;
  bool cached = false;
};

int ProgressCallback(void* arg) {
  const Interrupt* fn = static_cast<const Interrupt*>(arg);
  return (*fn)() ? 1 : 0;
}

// Installs the caller's interrupt check for one statement.
struct ProgressGuard {
  sqlite3* db;
  bool active;
  ProgressGuard(sqlite3* h, const Interrupt* fn) : db(h), active(fn && *fn) {
    if (active) sqlite3_progress_handler(db, 1000, ProgressCallback, const_cast<Interrupt*>(fn));
  }
  ~ProgressGuard() {
    if (active) sqlite3_progress_handler(db, 0, nullptr, nullptr);
  }
};

// SQLite binds a null pointer as NULL; empty text and empty blobs must stay values.
const char* NonNull(std::string_view s) {
  static const char kNothing = 0;
  return s.data() ? s.data() : &kNothing;
}

}  // namespace

Error NoRowsError() { return Error{"no rows in result set", std::string(kNoRows)}; }
bool IsNoRows(const Error& e) { return e.kind == kNoRows; }
bool IsClosed(const Error& e) { return e.kind == kClosed; }
bool IsConstraint(const Error& e) { return e.kind == kConstraint; }

// ---- Row ----

bool Row::IsNull(size_t i) const { return i >= cells_.size() || cells_[i].type == Type::Null; }

int64_t Row::Int(size_t i) const {
  if (i >= cells_.size()) return 0;
  const Cell& c = cells_[i];
  switch (c.type) {
    case Type::Int:
      return c.i;
    case Type::Real:
      return static_cast<int64_t>(c.d);
    default:
      return 0;
  }
}

double Row::Real(size_t i) const {
  if (i >= cells_.size()) return 0;
  const Cell& c = cells_[i];
  switch (c.type) {
    case Type::Int:
      return static_cast<double>(c.i);
    case Type::Real:
      return c.d;
    default:
      return 0;
  }
}

const std::string& Row::Text(size_t i) const {
  static const std::string kEmpty;
  if (i >= cells_.size()) return kEmpty;
  return cells_[i].s;
}

std::optional<int64_t> Row::OptInt(size_t i) const {
  if (IsNull(i)) return std::nullopt;
  return Int(i);
}
std::optional<double> Row::OptReal(size_t i) const {
  if (IsNull(i)) return std::nullopt;
  return Real(i);
}
std::optional<std::string> Row::OptText(size_t i) const {
  if (IsNull(i)) return std::nullopt;
  return Text(i);
}

// ---- Conn ----

Status Conn::Check() const {
  if (handle_ == nullptr) return kamvoral::Fail(std::string(kClosedMessage), std::string(kClosed));
  if (interrupt_ && *interrupt_ && (*interrupt_)()) {
    return kamvoral::Fail("interrupted", std::string(kInterrupted));
  }
  return Ok();
}

Error Conn::Fail(int rc) const {
  std::string msg = handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(rc);
  return Error{std::move(msg), KindOf(rc)};
}

struct Conn::StmtCache {
  static constexpr size_t kMax = 256;
  std::unordered_map<std::string, sqlite3_stmt*> stmts;
};

sqlite3_stmt* Conn::Prepare(std::string_view sql, bool* cached) {
  *cached = false;
  if (!cache_) cache_ = std::make_shared<StmtCache>();
  auto it = cache_->stmts.find(std::string(sql));
  if (it != cache_->stmts.end() && !sqlite3_stmt_busy(it->second)) {
    *cached = true;
    return it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  bool keep = it == cache_->stmts.end() && cache_->stmts.size() < StmtCache::kMax;
  int rc = sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()),
                              keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  if (keep && stmt != nullptr) {
    cache_->stmts.emplace(std::string(sql), stmt);
    *cached = true;
  }
  return stmt;
}

void Conn::Release(sqlite3_stmt* stmt, bool cached) {
  if (stmt == nullptr) return;
  if (cached) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  } else {
    sqlite3_finalize(stmt);
  }
}

void Conn::FinalizeCached() {
  if (!cache_) return;
  for (auto& [sql, stmt] : cache_->stmts) sqlite3_finalize(stmt);
  cache_->stmts.clear();
}

Result<std::vector<Row>> Conn::Run(std::string_view sql, std::span<const Arg> args, bool want_rows,
                                   bool first_only, ExecResult* res) {
  if (auto st = Check(); !st) return tl::unexpected(st.error());
  ProgressGuard progress(handle_, interrupt_);
  Stmt stmt;
  stmt.conn = this;
  stmt.s = Prepare(sql, &stmt.cached);
  struct Giveback {
    Stmt& st;
    ~Giveback() { st.conn->Release(st.s, st.cached); }
  } giveback{stmt};
  if (stmt.s == nullptr) {
    int rc = sqlite3_errcode(handle_);
    if (rc != SQLITE_OK) return tl::unexpected(Fail(rc));
    return std::vector<Row>{};  // only whitespace or a comment
  }
  int rc = SQLITE_OK;
  if (static_cast<int>(args.size()) != sqlite3_bind_parameter_count(stmt.s)) {
    return kamvoral::Fail(fmt::format("expected {} arguments, got {}",
                                      sqlite3_bind_parameter_count(stmt.s), args.size()));
  }
  for (size_t i = 0; i < args.size(); i++) {
    const Arg& a = args[i];
    int idx = static_cast<int>(i) + 1;
    switch (a.kind()) {
      case Arg::Kind::Null:
        rc = sqlite3_bind_null(stmt.s, idx);
        break;
      case Arg::Kind::Int:
        rc = sqlite3_bind_int64(stmt.s, idx, a.int_value());
        break;
      case Arg::Kind::Real:
        rc = sqlite3_bind_double(stmt.s, idx, a.real_value());
        break;
      case Arg::Kind::Text:
        rc = sqlite3_bind_text64(stmt.s, idx, NonNull(a.text_value()), a.text_value().size(),
                                 SQLITE_STATIC, SQLITE_UTF8);
        break;
      case Arg::Kind::Blob:
        rc = sqlite3_bind_blob64(stmt.s, idx, NonNull(a.text_value()), a.text_value().size(),
                                 SQLITE_STATIC);
        break;
    }
    if (rc != SQLITE_OK) return tl::unexpected(Fail(rc));
  }
  std::vector<Row> rows;
  for (;;) {
    rc = sqlite3_step(stmt.s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return tl::unexpected(Fail(rc));
    if (!want_rows) continue;
    Row row;
    int n = sqlite3_column_count(stmt.s);
    row.cells_.resize(static_cast<size_t>(n));
    for (int c = 0; c < n; c++) {
      Row::Cell& cell = row.cells_[static_cast<size_t>(c)];
      switch (sqlite3_column_type(stmt.s, c)) {
        case SQLITE_INTEGER:
          cell.type = Row::Type::Int;
          cell.i = sqlite3_column_int64(stmt.s, c);
          break;
        case SQLITE_FLOAT:
          cell.type = Row::Type::Real;
          cell.d = sqlite3_column_double(stmt.s, c);
          break;
        case SQLITE_TEXT: {
          cell.type = Row::Type::Text;
          const unsigned char* p = sqlite3_column_text(stmt.s, c);
          cell.s.assign(reinterpret_cast<const char*>(p),
                        static_cast<size_t>(sqlite3_column_bytes(stmt.s, c)));
          break;
        }
        case SQLITE_BLOB: {
          cell.type = Row::Type::Blob;
          const void* p = sqlite3_column_blob(stmt.s, c);
          size_t len = static_cast<size_t>(sqlite3_column_bytes(stmt.s, c));
          if (p != nullptr) cell.s.assign(static_cast<const char*>(p), len);
          break;
        }
        default:
          break;
      }
    }
    rows.push_back(std::move(row));
    if (first_only) break;
  }
  if (res != nullptr) {
    res->changes = sqlite3_changes64(handle_);
    res->last_insert_id = sqlite3_last_insert_rowid(handle_);
  }
  return rows;
}

Result<ExecResult> Conn::Exec(std::string_view sql, std::initializer_list<Arg> args) {
  return Exec(sql, std::span<const Arg>(args.begin(), args.size()));
}

Result<ExecResult> Conn::Exec(std::string_view sql, std::span<const Arg> args) {
  ExecResult res;
  auto r = Run(sql, args, false, false, &res);
  if (!r) return tl::unexpected(r.error());
  return res;
}

Result<std::vector<Row>> Conn::Query(std::string_view sql, std::initializer_list<Arg> args) {
  return Query(sql, std::span<const Arg>(args.begin(), args.size()));
}

Result<std::vector<Row>> Conn::Query(std::string_view sql, std::span<const Arg> args) {
  return Run(sql, args, true, false, nullptr);
}

Result<Row> Conn::QueryRow(std::string_view sql, std::initializer_list<Arg> args) {
  return QueryRow(sql, std::span<const Arg>(args.begin(), args.size()));
}

Result<Row> Conn::QueryRow(std::string_view sql, std::span<const Arg> args) {
  auto rows = Run(sql, args, true, true, nullptr);
  if (!rows) return tl::unexpected(rows.error());
  if (rows->empty()) return tl::unexpected(NoRowsError());
  return std::move(rows->front());
}

Status Conn::ExecScript(std::string_view sql) {
  if (auto st = Check(); !st) return st;
  ProgressGuard progress(handle_, interrupt_);
  // sqlite3_exec wants a terminated string.
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return kamvoral::Fail(std::move(msg), KindOf(rc));
  }
  return Ok();
}

// ---- DB ----

namespace {

// Whether sql is one SELECT (after blanks and comments): only those go to a read-only connection.
// A PRAGMA, even one that only reads, belongs to the one connection it may set up.
bool IsSelect(std::string_view sql) {
  size_t i = 0;
  for (;;) {
    while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\n' || sql[i] == '\r')) i++;
    if (sql.substr(i, 2) == "--") {
      i = sql.find('\n', i);
      if (i == std::string_view::npos) return false;
      continue;
    }
    if (sql.substr(i, 2) == "/*") {
      i = sql.find("*/", i + 2);
      if (i == std::string_view::npos) return false;
      i += 2;
      continue;
    }
    break;
  }
  constexpr std::string_view kSelect = "select";
  if (sql.size() - i <= kSelect.size()) return false;
  for (size_t k = 0; k < kSelect.size(); k++) {
    if ((sql[i + k] | 0x20) != kSelect[k]) return false;
  }
  const char next = sql[i + kSelect.size()];
  return !(std::isalnum(static_cast<unsigned char>(next)) || next == '_');
}

}  // namespace

struct Reader {
  Conn conn;
};

template <class F>
auto DB::OnReader(std::string_view sql, F&& read) -> std::optional<std::invoke_result_t<F, Conn&>> {
  if (readers_ == nullptr || HeldHere() || !IsSelect(sql)) return std::nullopt;
  Reader* r = BorrowReader();
  if (r == nullptr) return std::nullopt;
  struct Giveback {
    DB* db;
    Reader* r;
    ~Giveback() { db->ReturnReader(r); }
  } giveback{this, r};
  return read(r->conn);
}

void WriteGate::lock() {
  const auto me = std::this_thread::get_id();
  const bool bulk = work::InBulk();
  std::unique_lock l(mu_);
  if (depth_ > 0 && owner_ == me) {
    depth_++;
    return;
  }
  if (!FreeFor(bulk)) {
    if (!bulk) small_waiting_++;
    cv_.wait(l, [&] { return FreeFor(bulk); });
    if (!bulk) small_waiting_--;
  }
  owner_ = me;
  depth_ = 1;
}

bool WriteGate::try_lock() {
  const auto me = std::this_thread::get_id();
  std::lock_guard l(mu_);
  if (depth_ > 0 && owner_ == me) {
    depth_++;
    return true;
  }
  if (!FreeFor(work::InBulk())) return false;
  owner_ = me;
  depth_ = 1;
  return true;
}

void WriteGate::unlock() {
  {
    std::lock_guard l(mu_);
    if (--depth_ > 0) return;
    owner_ = std::thread::id();
  }
  cv_.notify_all();
}

namespace {
// The databases whose connection this thread holds, once per Lock.
thread_local std::vector<const DB*> t_held;
}  // namespace

DB::Lock::Lock(DB* db, const Interrupt* interrupt) : db_(db), lock_(db->mu_, std::try_to_lock) {
  // The one connection may be held by a write for as long as an import takes: a request served
  // on an I/O thread would hold up all the others of its thread meanwhile.
  if (work::ServesConnections()) log::Warn("db: the connection was asked for on an I/O thread");
  if (!lock_.owns_lock()) {
    // Waiting for another write: on a work thread, a spare may serve the requests queued behind.
    work::Blocking waiting;
    lock_.lock();
  }
  saved_ = db_->conn_.interrupt_;
  if (interrupt != nullptr) db_->conn_.interrupt_ = interrupt;
  t_held.push_back(db_);
}

DB::Lock::~Lock() {
  // A commit made under this Lock has ended: counted again, so that a read that began before it
  // was visible is not kept under a count that includes it.
  if (db_->committed_.exchange(false, std::memory_order_acq_rel)) db_->epoch_.fetch_add(1, std::memory_order_acq_rel);
  db_->conn_.interrupt_ = saved_;
  for (auto it = t_held.rbegin(); it != t_held.rend(); ++it) {
    if (*it == db_) {
      t_held.erase(std::next(it).base());
      break;
    }
  }
}

bool DB::HeldHere() const {
  for (const DB* d : t_held) {
    if (d == this) return true;
  }
  return false;
}

DB::DB(std::string path) : path_(std::move(path)) {}

DB::~DB() { (void)Close(); }

Result<ExecResult> DB::Exec(std::string_view sql, std::initializer_list<Arg> args) {
  Lock l = Acquire();
  return l->Exec(sql, args);
}

Result<std::vector<Row>> DB::Query(std::string_view sql, std::initializer_list<Arg> args) {
  return Query(sql, std::span<const Arg>(args.begin(), args.size()));
}

Result<Row> DB::QueryRow(std::string_view sql, std::initializer_list<Arg> args) {
  return QueryRow(sql, std::span<const Arg>(args.begin(), args.size()));
}

Result<ExecResult> DB::Exec(std::string_view sql, std::span<const Arg> args) {
  Lock l = Acquire();
  return l->Exec(sql, args);
}

Result<std::vector<Row>> DB::Query(std::string_view sql, std::span<const Arg> args) {
  if (Conn* r = RoutedReader()) return r->Query(sql, args);
  if (auto read = OnReader(sql, [&](Conn& c) { return c.Query(sql, args); })) return std::move(*read);
  Lock l = Acquire();
  return l->Query(sql, args);
}

Result<Row> DB::QueryRow(std::string_view sql, std::span<const Arg> args) {
  if (Conn* r = RoutedReader()) return r->QueryRow(sql, args);
  if (auto read = OnReader(sql, [&](Conn& c) { return c.QueryRow(sql, args); })) return std::move(*read);
  Lock l = Acquire();
  return l->QueryRow(sql, args);
}

Status DB::Begin(Conn& c, std::string_view sql) {
  if (auto st = c.ExecScript(sql); !st) return Wrap("begin transaction", st.error());
  return Ok();
}

Status DB::Commit(Conn& c) {
  // The commit itself must not be abandoned half way by the caller's interrupt.
  const Interrupt* saved = c.interrupt_;
  c.interrupt_ = nullptr;
  auto st = c.ExecScript("COMMIT");
  c.interrupt_ = saved;
  if (!st) {
    Rollback(c);
    return Wrap("commit", st.error());
  }
  return Ok();
}

void DB::Rollback(Conn& c) {
  if (c.handle_ == nullptr || sqlite3_get_autocommit(c.handle_)) return;  // nothing open
  const Interrupt* saved = c.interrupt_;
  c.interrupt_ = nullptr;
  if (auto st = c.ExecScript("ROLLBACK"); !st) {
    log::Error("database: rollback failed", {{"error", st.error().message}});
  }
  c.interrupt_ = saved;
}

bool DB::InTransaction(Conn& c) { return c.handle_ != nullptr && !sqlite3_get_autocommit(c.handle_); }

Status DB::ReleaseSavepoint(Conn& c) {
  const Interrupt* saved = c.interrupt_;
  c.interrupt_ = nullptr;
  auto st = c.ExecScript("RELEASE kv_tx");
  c.interrupt_ = saved;
  if (!st) {
    RollbackSavepoint(c);
    return Wrap("commit", st.error());
  }
  return Ok();
}

void DB::RollbackSavepoint(Conn& c) {
  if (!InTransaction(c)) return;
  const Interrupt* saved = c.interrupt_;
  c.interrupt_ = nullptr;
  if (auto st = c.ExecScript("ROLLBACK TO kv_tx; RELEASE kv_tx"); !st) {
    log::Error("database: rollback failed", {{"error", st.error().message}});
  }
  c.interrupt_ = saved;
}

ReadSpan::ReadSpan(std::shared_ptr<DB> db) : db_(std::move(db)) {
  lock_.reset(new DB::Lock(db_.get(), nullptr));
  Conn& c = **lock_;
  if (c.Raw() != nullptr && !DB::InTransaction(c)) began_ = c.ExecScript("BEGIN").has_value();
}

void ReadSpan::End() {
  if (!lock_) return;
  if (began_ && DB::InTransaction(**lock_)) {
    if (auto st = DB::Commit(**lock_); !st) log::Warn("database: end read span", {{"error", st.error().message}});
  }
  began_ = false;
  lock_.reset();
}


// ---- read-only connections ----

struct DB::Readers {
  static constexpr size_t kMax = 8;
  std::string file;  // the main connection's file, as an absolute path
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::unique_ptr<Reader>> all;
  std::vector<Reader*> idle;
  size_t out = 0;  // readers handed out
  bool closed = false;
  bool broken = false;  // a reader could not be opened: reads stay on the one connection
};

namespace {

// The reader this thread holds, and of which database.
thread_local const DB* t_read_db = nullptr;
thread_local Conn* t_read_conn = nullptr;

}  // namespace

Conn* DB::RoutedReader() const {
  if (t_read_db != this || HeldHere()) return nullptr;
  return t_read_conn;
}

// Opens a read-only connection of the file; nullptr when that fails.
static sqlite3* OpenReadOnly(const std::string& file) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(h, 1);
    rc = sqlite3_busy_timeout(h, 5000);
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(h, "PRAGMA query_only=ON", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    log::Warn("database: read-only connection unavailable",
              {{"error", h ? sqlite3_errmsg(h) : sqlite3_errstr(rc)}});
    sqlite3_close(h);
    return nullptr;
  }
  return h;
}

Reader* DB::BorrowReader() {
  Readers* pool = readers_.get();
  if (pool == nullptr) return nullptr;
  Reader* r = nullptr;
  std::unique_lock l(pool->mu);
  for (;;) {
    if (pool->closed || pool->broken) return nullptr;
    if (!pool->idle.empty()) {
      r = pool->idle.back();
      pool->idle.pop_back();
      break;
    }
    if (pool->all.size() < Readers::kMax) {
      sqlite3* h = OpenReadOnly(pool->file);
      if (h == nullptr) {
        pool->broken = true;
        return nullptr;
      }
      pool->all.push_back(std::make_unique<Reader>());
      r = pool->all.back().get();
      r->conn.handle_ = h;
      break;
    }
    work::Blocking waiting;
    pool->cv.wait(l);
  }
  pool->out++;
  return r;
}

void DB::ReturnReader(Reader* r) {
  Conn& c = r->conn;
  c.interrupt_ = nullptr;
  if (DB::InTransaction(c)) (void)c.ExecScript("COMMIT");
  if (DB::InTransaction(c)) (void)c.ExecScript("ROLLBACK");
  Readers* pool = readers_.get();
  bool closing = false;
  {
    std::lock_guard l(pool->mu);
    closing = pool->closed;
    if (pool->closed) {  // closed while it was out
      c.FinalizeCached();
      sqlite3_close(c.handle_);
      c.handle_ = nullptr;
    } else {
      pool->idle.push_back(r);
    }
    pool->out--;
  }
  // One waiter can take the reader; a Close waiting for the last one must hear of it too.
  if (closing) {
    pool->cv.notify_all();
  } else {
    pool->cv.notify_one();
  }
}

bool DB::ReadingHere() const { return t_read_db == this && t_read_conn != nullptr && !HeldHere(); }

DB::ReadLock::ReadLock(DB* db, const Interrupt* interrupt) : db_(db) {
  saved_db_ = t_read_db;
  saved_conn_ = t_read_conn;
  if (t_read_db == db && !db->HeldHere()) {  // within this thread's own read: the same snapshot
    conn_ = t_read_conn;
    return;
  }
  if (!db->HeldHere()) reader_ = db->BorrowReader();
  if (reader_ != nullptr) {
    Conn& c = reader_->conn;
    if (c.ExecScript("BEGIN").has_value()) {
      c.interrupt_ = interrupt;
      conn_ = &c;
      t_read_db = db;
      t_read_conn = conn_;
      return;
    }
    GiveBack();  // read on the one connection instead
  }
  main_.reset(new Lock(db, interrupt));
  conn_ = &db->conn_;
}

DB::ReadLock::~ReadLock() {
  t_read_db = static_cast<const DB*>(saved_db_);
  t_read_conn = saved_conn_;
  GiveBack();
}

void DB::ReadLock::GiveBack() {
  if (reader_ == nullptr) return;
  db_->ReturnReader(reader_);
  reader_ = nullptr;
}

void DB::CloseReaders() {
  Readers* pool = readers_.get();
  if (pool == nullptr) return;
  std::unique_lock l(pool->mu);
  pool->closed = true;
  pool->cv.notify_all();  // who waits for a reader reads on the one connection now
  // A reader held by this very thread cannot come back while it waits here.
  const bool mine = t_read_db == this && t_read_conn != nullptr && !HeldHere();
  if (!mine) pool->cv.wait(l, [&] { return pool->out == 0; });
  for (Reader* r : pool->idle) {
    r->conn.FinalizeCached();
    sqlite3_close(r->conn.handle_);
    r->conn.handle_ = nullptr;
  }
  pool->idle.clear();
}

// ---- change epoch ----

namespace {

// The database whose Epoch asks the file only at the start of the current scope on this thread.
thread_local const DB* t_fresh = nullptr;

}  // namespace

// How the file's changes are noticed. In WAL mode every commit, by any connection of any process,
// rewrites the header of the wal-index (the "-shm" file every connection maps): its change
// counter, frame count, salts and checksums. PRAGMA data_version answers from exactly that
// header, but each question takes two file-lock system calls and a process-wide mutex of
// SQLite; the header itself is read here straight from a read-only mapping, without locks.
// Where no mapping can be made (no WAL, no -shm yet), read-only connections ask
// PRAGMA data_version instead: its value differs from the previous one when any other
// connection committed in between.
struct DB::Watchers {
  static constexpr size_t kHeaderWords = 6;  // the first copy of the header: 48 bytes
  static constexpr off_t kMinShmSize = 32768;  // one wal-index page once initialised

  std::string file;        // the main connection's file, as an absolute path
  bool in_memory = false;  // nothing outside this connection can write it
  std::atomic<bool> closed{false};

  std::mutex map_mu;  // the mapping and the header last accounted for
  std::atomic<const uint64_t*> header{nullptr};
  void* map = nullptr;
  size_t map_len = 0;
  // The descriptor of "-shm" stays open as long as the handle: closing any descriptor of a file
  // drops every POSIX lock this process holds on it, SQLite's own included. Without SQLite's
  // lock on the -shm file, another process opening the database takes itself for the first
  // and truncates the wal-index under our connection.
  int shm_fd = -1;
  // A reader may still be looking at a mapping when the database closes, so mappings go only
  // with the handle.
  std::vector<std::pair<void*, size_t>> retired;
  ~Watchers() {
    if (map != nullptr) ::munmap(map, map_len);
    if (shm_fd >= 0) ::close(shm_fd);
    for (auto& [m, n] : retired) ::munmap(m, n);
  }
  std::array<std::atomic<uint64_t>, kHeaderWords> seen{};
  int map_tries = 0;

  struct Slot {
    std::mutex mu;
    sqlite3* h = nullptr;
    sqlite3_stmt* stmt = nullptr;
    int64_t last = 0;
    bool broken = false;
  };
  static constexpr size_t kSlots = 16;
  std::array<Slot, kSlots> slots;
};

uint64_t DB::Epoch() {
  if (t_fresh != this) AskFile();
  return epoch_.load(std::memory_order_acquire);
}

namespace {

bool SameHeader(const uint64_t* header, const std::array<std::atomic<uint64_t>, 6>& seen) {
  for (size_t i = 0; i < seen.size(); i++) {
    if (__atomic_load_n(&header[i], __ATOMIC_ACQUIRE) != seen[i].load(std::memory_order_acquire)) return false;
  }
  return true;
}

}  // namespace

uint64_t DB::AskFile() {
  Watchers* w = watchers_.get();
  if (w == nullptr || w->in_memory || w->closed.load(std::memory_order_acquire)) return KnownEpoch();
  const uint64_t* header = w->header.load(std::memory_order_acquire);
  if (header != nullptr && SameHeader(header, w->seen)) return KnownEpoch();
  if (header == nullptr) {
    std::lock_guard l(w->map_mu);
    if (w->header.load() == nullptr && w->map_tries < 3 && !w->closed.load()) MapHeader();
    header = w->header.load(std::memory_order_acquire);
  }
  if (header == nullptr) return AskDataVersion();
  std::lock_guard l(w->map_mu);
  if (w->closed.load(std::memory_order_acquire)) return KnownEpoch();
  if (!SameHeader(header, w->seen)) {
    // Counted before the new header is published: whoever finds the header unchanged from
    // here on also finds the count moved.
    epoch_.fetch_add(1, std::memory_order_acq_rel);
    for (size_t i = 0; i < Watchers::kHeaderWords; i++) {
      w->seen[i].store(__atomic_load_n(&header[i], __ATOMIC_ACQUIRE), std::memory_order_release);
    }
  }
  return KnownEpoch();
}

// Maps the start of "<file>-shm" read-only; with map_mu held. The main connection keeps the file
// open and at its size until it closes, and Close drops the mapping first; the descriptor is
// closed only with the handle, after SQLite's connections.
void DB::MapHeader() {
  Watchers* w = watchers_.get();
  w->map_tries++;
  sqlite3* h = conn_.handle_;
  if (h == nullptr) return;
  if (w->shm_fd < 0) {
    std::string shm = w->file + "-shm";
    w->shm_fd = ::open(shm.c_str(), O_RDONLY | O_CLOEXEC);
    if (w->shm_fd < 0) return;
  }
  struct stat st {};
  if (::fstat(w->shm_fd, &st) != 0 || st.st_size < Watchers::kMinShmSize) return;
  void* m = ::mmap(nullptr, static_cast<size_t>(Watchers::kMinShmSize), PROT_READ, MAP_SHARED, w->shm_fd, 0);
  if (m == MAP_FAILED) return;
  w->map = m;
  w->map_len = static_cast<size_t>(Watchers::kMinShmSize);
  // Nothing is known of the header yet: the first look counts as a change.
  for (auto& word : w->seen) word.store(~uint64_t{0});
  w->header.store(static_cast<const uint64_t*>(m), std::memory_order_release);
}

uint64_t DB::AskDataVersion() {
  Watchers* w = watchers_.get();
  static std::atomic<size_t> next_thread{0};
  thread_local size_t mine = next_thread.fetch_add(1);
  Watchers::Slot* slot = nullptr;
  std::unique_lock<std::mutex> held;
  for (size_t i = 0; i < Watchers::kSlots && slot == nullptr; i++) {
    Watchers::Slot& s = w->slots[(mine + i) % Watchers::kSlots];
    std::unique_lock<std::mutex> l(s.mu, std::try_to_lock);
    if (l.owns_lock()) {
      slot = &s;
      held = std::move(l);
    }
  }
  if (slot == nullptr) {
    slot = &w->slots[mine % Watchers::kSlots];
    held = std::unique_lock<std::mutex>(slot->mu);
  }
  if (w->closed.load(std::memory_order_acquire)) return KnownEpoch();
  // A watcher that cannot answer counts every question as a change: the readers then read the
  // rows again, which is slower but never stale.
  bool fresh_slot = false;
  if (slot->h == nullptr && !slot->broken) {
    int rc = sqlite3_open_v2(w->file.c_str(), &slot->h, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(slot->h, 1000);
    if (rc == SQLITE_OK) {
      rc = sqlite3_prepare_v3(slot->h, "PRAGMA data_version", -1, SQLITE_PREPARE_PERSISTENT, &slot->stmt, nullptr);
    }
    if (rc != SQLITE_OK) {
      log::Warn("database: change watcher unavailable",
                {{"error", slot->h ? sqlite3_errmsg(slot->h) : sqlite3_errstr(rc)}});
      sqlite3_finalize(slot->stmt);
      sqlite3_close(slot->h);
      slot->stmt = nullptr;
      slot->h = nullptr;
      slot->broken = true;
    }
    fresh_slot = true;  // no earlier value to compare with
  }
  bool changed = true;
  if (slot->stmt != nullptr) {
    int rc = sqlite3_step(slot->stmt);
    if (rc == SQLITE_ROW) {
      int64_t v = sqlite3_column_int64(slot->stmt, 0);
      changed = fresh_slot || v != slot->last;
      slot->last = v;
    }
    sqlite3_reset(slot->stmt);
  }
  // Counted before the slot is let go, so the next asker of this slot sees the count.
  if (changed) epoch_.fetch_add(1, std::memory_order_acq_rel);
  return KnownEpoch();
}

void DB::CloseWatchers() {
  Watchers* w = watchers_.get();
  if (w == nullptr) return;
  w->closed.store(true, std::memory_order_release);
  epoch_.fetch_add(1, std::memory_order_acq_rel);  // nothing kept outlives the connection
  {
    std::lock_guard l(w->map_mu);
    w->header.store(nullptr, std::memory_order_release);
    if (w->map != nullptr) w->retired.emplace_back(w->map, w->map_len);
    w->map = nullptr;
  }
  for (auto& s : w->slots) {
    std::lock_guard l(s.mu);
    sqlite3_finalize(s.stmt);
    sqlite3_close(s.h);
    s.stmt = nullptr;
    s.h = nullptr;
  }
}

int DB::CountCommit(void* arg) {
  DB* db = static_cast<DB*>(arg);
  db->epoch_.fetch_add(1, std::memory_order_acq_rel);
  db->committed_.store(true, std::memory_order_release);
  return 0;  // go on with the commit
}

FreshScope::FreshScope(DB& db) : saved_(t_fresh) {
  db.AskFile();
  t_fresh = &db;
}

FreshScope::~FreshScope() { t_fresh = saved_; }

Status DB::Close() {
  CloseReaders();  // before the lock: a reader's holder may still need the connection
  std::lock_guard lock(mu_);
  CloseWatchers();
  if (conn_.handle_ == nullptr) return Ok();
  conn_.FinalizeCached();
  int rc = sqlite3_close(conn_.handle_);
  if (rc != SQLITE_OK) {
    Error e = conn_.Fail(rc);
    // Statements are always finalised before a call returns, so this only happens on a bug;
    // let SQLite close once the last one goes.
    sqlite3_close_v2(conn_.handle_);
    conn_.handle_ = nullptr;
    return Wrap("close database", e);
  }
  conn_.handle_ = nullptr;
  return Ok();
}

bool DB::IsOpen() {
  std::lock_guard lock(mu_);
  return conn_.handle_ != nullptr;
}

namespace {

// The household's data is for its owner alone. A file that an older version (or a copy made with
// the user's own mask) left readable by others is narrowed to its owner's bits before SQLite
// opens it, so that the -wal and -shm files SQLite makes next take the same mode. The companions
// are the files SQLite keeps beside the database and the key file that opens its sealed secrets
// ("<path>.key"). One WARN names every file changed; nothing is logged when none was.
void KeepExistingFilesPrivate(const std::string& path) {
  std::string changed;
  std::string failed;
  for (std::string_view suffix : {"", "-wal", "-shm", "-journal", ".key"}) {
    const std::string file = path + std::string(suffix);
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) continue;
    const mode_t was = st.st_mode & 07777;
    std::string& list = ::chmod(file.c_str(), was & 0700) == 0 ? changed : failed;
    list += fmt::format("{}{} ({:04o})", list.empty() ? "" : ", ", file, was);
  }
  if (!changed.empty()) {
    log::Warn("database: files were readable by other accounts, now by their owner alone", {{"files", changed}});
  }
  if (!failed.empty()) {
    log::Warn("database: files stay readable by other accounts", {{"files", failed}, {"error", "chmod failed"}});
  }
}

}  // namespace

Result<std::shared_ptr<DB>> OpenPinned(const std::string& path) {
  std::shared_ptr<DB> db(new DB(path));
  // The first pragma makes the connection, so a failure to open the file carries its label.
  struct Step {
    const char* sql;
    const char* label;
  };
  static constexpr Step kSteps[] = {
      {"PRAGMA journal_mode=WAL", "enable WAL"},
      {"PRAGMA busy_timeout=5000", "set busy_timeout"},
      {"PRAGMA synchronous=NORMAL", "set synchronous"},
      {"PRAGMA foreign_keys=ON", "enable foreign keys"},
  };
  {
    std::lock_guard lock(db->mu_);
    // The household's data is for its owner alone: a new file is made readable by no other
    // account, and SQLite gives the -wal and -shm files beside it the same mode.
    if (!path.empty() && path != ":memory:") {
      int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);  // any failure (the file exists, say) is SQLite's to report
      KeepExistingFilesPrivate(path);
    }
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &h,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
      sqlite3_close(h);
      return kamvoral::Fail(fmt::format("{}: {}", kSteps[0].label, msg));
    }
    sqlite3_extended_result_codes(h, 1);
    sqlite3_commit_hook(h, DB::CountCommit, db.get());
    db->conn_.handle_ = h;
    db->watchers_ = std::make_unique<DB::Watchers>();
    const char* file = sqlite3_db_filename(h, "main");
    db->watchers_->in_memory = file == nullptr || *file == '\0';
    if (!db->watchers_->in_memory) {
      db->watchers_->file = file;
      db->readers_ = std::make_unique<DB::Readers>();
      db->readers_->file = file;
    }
  }
  for (const Step& step : kSteps) {
    // Pragmas answer with a row (journal_mode gives "wal"); Query reads and drops it.
    if (auto r = db->Query(step.sql); !r) {
      (void)db->Close();
      return Wrap(step.label, r.error());
    }
  }
  return db;
}

Status Migrate(DB& db, std::span<const Migration> list, bool log_each) {
  auto lock = db.Acquire();
  Conn& c = *lock;
  if (auto st = c.ExecScript(
          "CREATE TABLE IF NOT EXISTS schema_migrations ("
          "version INTEGER PRIMARY KEY, applied_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
      !st) {
    return Wrap("create migrations table", st.error());
  }
  auto rows = c.Query("SELECT version FROM schema_migrations");
  if (!rows) return Wrap("load applied migrations", rows.error());
  std::vector<int64_t> applied;
  applied.reserve(rows->size());
  for (const Row& r : *rows) applied.push_back(r.Int(0));
  auto seen = [&](int v) {
    for (int64_t a : applied) {
      if (a == v) return true;
    }
    return false;
  };

  for (const Migration& m : list) {
    if (seen(m.version)) continue;
    if (log_each) log::Info("running migration", {{"version", m.version}, {"name", m.name}});
    if (auto st = c.ExecScript("BEGIN"); !st) return Wrap("begin transaction", st.error());
    auto rollback = [&] {
      if (sqlite3_get_autocommit(c.Raw())) return;  // SQLite already rolled back
      if (auto st = c.ExecScript("ROLLBACK"); !st) {
        log::Error("database: rollback failed", {{"error", st.error().message}});
      }
    };
    if (auto st = c.ExecScript(m.sql); !st) {
      rollback();
      return Wrap(fmt::format("run migration {}", m.version), st.error());
    }
    if (auto r = c.Exec("INSERT INTO schema_migrations (version) VALUES (?)", {m.version}); !r) {
      rollback();
      return Wrap(fmt::format("record migration {}", m.version), r.error());
    }
    if (auto st = c.ExecScript("COMMIT"); !st) {
      rollback();
      return Wrap(fmt::format("commit migration {}", m.version), st.error());
    }
  }
  return Ok();
}

Result<std::shared_ptr<DB>> OpenWith(const std::string& path, std::span<const Migration> list) {
  auto db = OpenPinned(path);
  if (!db) return Wrap("open database", db.error());
  if (auto st = Migrate(**db, list); !st) {
    (void)(*db)->Close();
    return Wrap("migrate", st.error());
  }
  return db;
}

Result<std::shared_ptr<DB>> Open(const std::string& path) { return OpenWith(path, Migrations()); }

}  // namespace kamvoral::db
