#include "internal/db/copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/base/files.h"

namespace kamvoral::db {

namespace {

constexpr std::string_view kMagic = std::string_view("SQLite format 3\0", 16);

struct Closer {
  void operator()(sqlite3* h) const { sqlite3_close(h); }
};
using Handle = std::unique_ptr<sqlite3, Closer>;

std::string Message(sqlite3* h, int rc) { return h ? sqlite3_errmsg(h) : sqlite3_errstr(rc); }

tl::unexpected<Error> Invalid(std::string reason) { return Fail(std::move(reason), std::string(kInvalidImage)); }

// Copies every page of src into dest in one step.
Status Backup(sqlite3* dest, sqlite3* src) {
  sqlite3_backup* b = sqlite3_backup_init(dest, "main", src, "main");
  if (b == nullptr) return Fail(sqlite3_errmsg(dest));
  int rc = sqlite3_backup_step(b, -1);
  int fin = sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) return Fail(sqlite3_errstr(rc));
  if (fin != SQLITE_OK) return Fail(Message(dest, fin));
  return Ok();
}

// The first column of every row of a query on a raw handle.
Result<std::vector<std::string>> Column(sqlite3* h, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(h);
    sqlite3_finalize(st);
    return Fail(msg);
  }
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
  }
  std::string msg = rc == SQLITE_DONE ? "" : sqlite3_errmsg(h);
  sqlite3_finalize(st);
  if (!msg.empty()) return Fail(msg);
  return out;
}

// Removes a database file and whatever SQLite keeps beside it.
void RemoveWithSideFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

// ---- schemas ----

// The text of a schema entry without comments, each run of white space outside quotes made one
// space: the same statement typed with other spacing makes the same entry.
std::string NormalSQL(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  char quote = 0;
  bool space = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (quote != 0) {
      out += c;
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
      continue;
    }
    if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      while (i < s.size() && s[i] != '\n') i++;
      space = true;
      continue;
    }
    if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      size_t end = s.find("*/", i + 2);
      i = end == std::string_view::npos ? s.size() : end + 1;
      space = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    if (c == '\'' || c == '"' || c == '`') quote = c;
    if (c == '[') quote = ']';
    out += c;
  }
  return out;
}

// Every entry of sqlite_master by type and name: its table and its normalised text.
using Schema = std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>>;

Result<Schema> ReadSchema(sqlite3* h) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, "SELECT type, name, tbl_name, sql FROM sqlite_master", -1, &st, nullptr) != SQLITE_OK) {
    std::string msg = sqlite3_errmsg(h);
    sqlite3_finalize(st);
    return Fail(msg);
  }
  auto text = [&](int i) {
    const unsigned char* t = sqlite3_column_text(st, i);
    return std::string(t ? reinterpret_cast<const char*>(t) : "");
  };
  Schema out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    out[{text(0), text(1)}] = {text(2), NormalSQL(text(3))};
  }
  std::string msg = rc == SQLITE_DONE ? "" : sqlite3_errmsg(h);
  sqlite3_finalize(st);
  if (!msg.empty()) return Fail(msg);
  return out;
}

// The schema that the migrations of list make on an empty database.
Result<Schema> ReferenceSchema(std::span<const Migration> list) {
  auto ref = OpenPinned(":memory:");
  if (!ref) return Wrap("reference schema", ref.error());
  if (auto st = Migrate(**ref, list, /*log_each=*/false); !st) return Wrap("reference schema", st.error());
  Result<Schema> schema = [&] {
    auto lock = (*ref)->Acquire();
    return ReadSchema(lock->Raw());
  }();
  (void)(*ref)->Close();
  if (!schema) return Wrap("reference schema", schema.error());
  return schema;
}

// Why the schema is not the reference, or "" when it is; tables and views are named before the
// indexes and triggers that belong to them.
std::string Differences(const Schema& have, const Schema& want) {
  for (bool tables : {true, false}) {
    auto mine = [&](const std::string& type) { return (type == "table" || type == "view") == tables; };
    for (const auto& [key, entry] : have) {
      if (!mine(key.first)) continue;
      auto it = want.find(key);
      if (it == want.end()) return fmt::format("unexpected {} {}", key.first, key.second);
      if (it->second != entry) return fmt::format("{} {} differs from ours", key.first, key.second);
    }
    for (const auto& [key, entry] : want) {
      if (mine(key.first) && !have.contains(key)) return fmt::format("missing {} {}", key.first, key.second);
    }
  }
  return "";
}

// What the upload is: the versions it records, each one of list's.
Result<std::vector<Migration>> AppliedPart(sqlite3* h, std::span<const Migration> list) {
  auto rows = Column(h, "SELECT version FROM schema_migrations ORDER BY version");
  if (!rows) return Invalid(fmt::format("read schema versions: {}", rows.error().message));
  int newest = 0;
  for (const Migration& m : list) newest = std::max(newest, m.version);
  std::set<int> applied;
  for (const std::string& v : *rows) {
    // The table is ours (checked before), so a version is an INTEGER PRIMARY KEY.
    long long n = std::atoll(v.c_str());
    if (n > newest) return Invalid(fmt::format("schema version {} is newer than this program's {}", n, newest));
    auto known = std::find_if(list.begin(), list.end(), [&](const Migration& m) { return m.version == n; });
    if (known == list.end()) return Invalid(fmt::format("unknown schema version {}", n));
    applied.insert(static_cast<int>(n));
  }
  // Every program ran the list from its start, in order, so a file of ours holds a beginning of
  // it; a file that skips one holds a state that no program made (and the schema of the
  // versions it holds cannot even be built).
  std::vector<Migration> part;
  for (const Migration& m : list) {
    if (part.size() == applied.size()) break;
    if (!applied.contains(m.version)) return Invalid(fmt::format("schema version {} is missing", m.version));
    part.push_back(m);
  }
  return part;
}

// Checks the private file before any of its SQL is run: its schema first (read from
// sqlite_master, which runs nothing of the upload), then the integrity of every page.
Status CheckUpload(const std::string& path, std::span<const Migration> list, const Schema& current) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  Handle h(raw);
  if (rc != SQLITE_OK) return Invalid(fmt::format("not an SQLite database: {}", Message(raw, rc)));
  auto have = ReadSchema(h.get());
  if (!have) return Invalid(fmt::format("not an SQLite database: {}", have.error().message));
  const std::pair<std::string, std::string> versions = {"table", "schema_migrations"};
  if (!have->contains(versions)) return Invalid("not a Kamvoral database");
  if (have->at(versions) != current.at(versions)) return Invalid("table schema_migrations differs from ours");

  auto part = AppliedPart(h.get(), list);
  if (!part) return tl::unexpected(part.error());
  Schema partial;
  if (part->size() == list.size()) {
    partial = current;
  } else {
    auto ref = ReferenceSchema(*part);
    if (!ref) return tl::unexpected(ref.error());
    partial = std::move(*ref);
  }
  if (std::string why = Differences(*have, partial); !why.empty()) return Invalid(why);

  auto check = Column(h.get(), "PRAGMA integrity_check");
  if (!check) return Invalid(fmt::format("not an SQLite database: {}", check.error().message));
  if (check->empty() || check->front() != "ok") {
    return Invalid(fmt::format("integrity check failed: {}", check->empty() ? "no answer" : check->front()));
  }
  return Ok();
}

}  // namespace

Result<Snapshot> SnapshotToFile(DB& db, const std::string& path_prefix) {
  std::string path = path_prefix + ".snapshot-XXXXXX";
  int fd = ::mkostemp(path.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return Fail(fmt::format("snapshot database: create {}: {}", path, std::strerror(errno)));
  auto fail = [&](std::string why) {
    ::close(fd);
    RemoveWithSideFiles(path);
    return Fail("snapshot database: " + why);
  };
  {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Handle dest(raw);
    if (rc != SQLITE_OK) return fail(Message(raw, rc));
    // A throwaway file: no journal beside it, no waiting for the disk.
    if (sqlite3_exec(dest.get(), "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-1024", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      return fail(sqlite3_errmsg(dest.get()));
    }
    // One read transaction of a read-only connection sees one committed state, and the
    // writers of the one connection go on meanwhile.
    auto read = db.AcquireRead();
    if (read->Raw() == nullptr) return fail("database is closed");
    if (auto st = Backup(dest.get(), read->Raw()); !st) return fail(st.error().message);
  }
  // SQLite's descriptor is closed; ours is the only way to the file from here on.
  RemoveWithSideFiles(path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
  return Snapshot{fd, static_cast<uint64_t>(st.st_size)};
}

Status CopyToNewFile(DB& db, const std::string& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(fmt::format("copy database: create {}: {}", path, std::strerror(errno)));
  ::close(fd);
  auto fail = [&](std::string why) {
    ::unlink(path.c_str());
    return Fail("copy database: " + why);
  };
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Handle dest(raw);
  if (rc != SQLITE_OK) return fail(Message(raw, rc));
  {
    auto lock = db.Acquire();
    if (lock->Raw() == nullptr) return fail("database is closed");
    if (auto st = Backup(dest.get(), lock->Raw()); !st) return fail(st.error().message);
  }
  if (sqlite3_close(dest.release()) != SQLITE_OK) return fail("close copy");
  return Ok();
}

PreparedImage::~PreparedImage() {
  if (db_) (void)db_->Close();
  RemoveWithSideFiles(path_);
}

Result<std::unique_ptr<PreparedImage>> PrepareImage(std::string_view bytes, const std::string& path_prefix,
                                                    std::span<const Migration> list) {
  if (bytes.size() < 512 || bytes.substr(0, kMagic.size()) != kMagic) return Invalid("not an SQLite database");
  auto current = ReferenceSchema(list);
  if (!current) return Wrap("prepare image", current.error());

  std::string path = path_prefix + ".restore-XXXXXX";
  int fd = ::mkostemp(path.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return Fail(fmt::format("prepare image: create {}: {}", path, std::strerror(errno)));
  std::unique_ptr<PreparedImage> image(new PreparedImage(path));
  // A file saved in WAL mode is written as a plain one: its log did not come with it.
  std::string head(bytes.substr(0, 100));
  if (head[18] == 2) head[18] = 1;
  if (head[19] == 2) head[19] = 1;
  bool written = files::WriteAll(fd, head) && files::WriteAll(fd, bytes.substr(100));
  int saved = errno;
  // Closed before SQLite opens the file: closing a descriptor of a file drops SQLite's locks on it.
  if (::close(fd) != 0 && written) {
    written = false;
    saved = errno;
  }
  if (!written) return Fail(fmt::format("prepare image: write {}: {}", path, std::strerror(saved)));

  if (auto st = CheckUpload(path, list, *current); !st) return tl::unexpected(st.error());

  auto opened = OpenPinned(path);
  if (!opened) return Wrap("prepare image", opened.error());
  image->db_ = *opened;
  if (auto st = Migrate(*image->db_, list); !st) return Invalid("migrate: " + st.error().message);
  Result<Schema> migrated = [&] {
    auto lock = image->db_->Acquire();
    return ReadSchema(lock->Raw());
  }();
  if (!migrated) return Wrap("prepare image", migrated.error());
  if (std::string why = Differences(*migrated, *current); !why.empty()) return Invalid("after migrating: " + why);
  return image;
}

Status ReplaceWith(DB& db, PreparedImage& image) {
  // The image leaves WAL mode if its page size must change: its one connection only.
  image.db().CloseReaders();
  auto src = image.db().Acquire();
  if (src->Raw() == nullptr) return Fail("replace database: the prepared image is closed");
  auto page_size = [](sqlite3* h) {
    auto v = Column(h, "PRAGMA page_size");
    return v && !v->empty() ? v->front() : "";
  };
  // Pages are copied into a log-mode database only at its own page size.
  auto match_page_size = [&](sqlite3* dest) -> Status {
    if (std::string want = page_size(dest); !want.empty() && want != page_size(src->Raw())) {
      std::string sql = fmt::format("PRAGMA journal_mode=DELETE; PRAGMA page_size={}; VACUUM", std::stoi(want));
      if (sqlite3_exec(src->Raw(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        return Fail(fmt::format("replace database: page size: {}", sqlite3_errmsg(src->Raw())));
      }
    }
    return Ok();
  };
  if (db.Path().empty() || db.Path() == ":memory:") {
    auto lock = db.Acquire();
    sqlite3* live = lock->Raw();
    if (live == nullptr) return Fail("replace database: database is closed", std::string(kClosed));
    if (!sqlite3_get_autocommit(live)) return Fail("replace database: a transaction is open");
    if (auto st = match_page_size(live); !st) return st;
    if (auto st = Backup(live, src->Raw()); !st) return Wrap("replace database", st.error());
    db.NoteChange();
    return Ok();
  }
  if (!db.IsOpen()) return Fail("replace database: database is closed", std::string(kClosed));
  // A connection of its own writes the pages, in one transaction of the file: the live
  // connection stays free meanwhile, so the requests that read through it (every cache does)
  // see the old contents until the commit and the restored ones after it, without waiting for
  // the copy. Writers wait for it as for any other writer of the file.
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(db.Path().c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
  Handle dest(raw);
  if (rc != SQLITE_OK) return Fail(fmt::format("replace database: open: {}", Message(raw, rc)));
  sqlite3_busy_timeout(dest.get(), 5000);
  if (auto st = match_page_size(dest.get()); !st) return st;
  if (auto st = Backup(dest.get(), src->Raw()); !st) return Wrap("replace database", st.error());
  db.NoteChange();
  // The main file takes the restored pages now where no reader holds them back; the log keeps
  // them until then.
  (void)sqlite3_wal_checkpoint_v2(dest.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return Ok();
}

}  // namespace kamvoral::db
