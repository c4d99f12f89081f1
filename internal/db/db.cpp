#include "internal/db/db.h"

#include <sqlite3.h>

#include <unordered_map>

#include <fmt/format.h>

#include "internal/base/log.h"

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

DB::Lock::Lock(DB* db, const Interrupt* interrupt) : db_(db), lock_(db->mu_) {
  saved_ = db_->conn_.interrupt_;
  if (interrupt != nullptr) db_->conn_.interrupt_ = interrupt;
}

DB::Lock::~Lock() { db_->conn_.interrupt_ = saved_; }

DB::~DB() { (void)Close(); }

Result<ExecResult> DB::Exec(std::string_view sql, std::initializer_list<Arg> args) {
  Lock l = Acquire();
  return l->Exec(sql, args);
}

Result<std::vector<Row>> DB::Query(std::string_view sql, std::initializer_list<Arg> args) {
  Lock l = Acquire();
  return l->Query(sql, args);
}

Result<Row> DB::QueryRow(std::string_view sql, std::initializer_list<Arg> args) {
  Lock l = Acquire();
  return l->QueryRow(sql, args);
}

Result<ExecResult> DB::Exec(std::string_view sql, std::span<const Arg> args) {
  Lock l = Acquire();
  return l->Exec(sql, args);
}

Result<std::vector<Row>> DB::Query(std::string_view sql, std::span<const Arg> args) {
  Lock l = Acquire();
  return l->Query(sql, args);
}

Result<Row> DB::QueryRow(std::string_view sql, std::span<const Arg> args) {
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

Status DB::Close() {
  std::lock_guard lock(mu_);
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
    db->conn_.handle_ = h;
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

Status Migrate(DB& db, std::span<const Migration> list) {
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
    log::Info("running migration", {{"version", m.version}, {"name", m.name}});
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
