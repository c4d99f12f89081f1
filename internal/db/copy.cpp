#include "internal/db/copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

namespace kamvoral::db {

namespace {

constexpr std::string_view kMagic = std::string_view("SQLite format 3\0", 16);

struct Closer {
  void operator()(sqlite3* h) const { sqlite3_close(h); }
};
using Handle = std::unique_ptr<sqlite3, Closer>;

std::string Message(sqlite3* h, int rc) { return h ? sqlite3_errmsg(h) : sqlite3_errstr(rc); }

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

// The image as a database of its own in memory, read-only. A file saved in WAL mode is read as
// a plain one (its version bytes say WAL, which an image in memory cannot be).
Result<Handle> OpenImage(std::string_view bytes) {
  if (bytes.size() < 512 || bytes.substr(0, kMagic.size()) != kMagic) return Fail("not an SQLite database");
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Handle h(raw);
  if (rc != SQLITE_OK) return Fail(Message(raw, rc));
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(bytes.size()));
  if (copy == nullptr) return Fail("out of memory");
  std::memcpy(copy, bytes.data(), bytes.size());
  if (copy[18] == 2) copy[18] = 1;
  if (copy[19] == 2) copy[19] = 1;
  rc = sqlite3_deserialize(h.get(), "main", copy, static_cast<sqlite3_int64>(bytes.size()),
                           static_cast<sqlite3_int64>(bytes.size()),
                           SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
  if (rc != SQLITE_OK) return Fail(fmt::format("not an SQLite database: {}", Message(h.get(), rc)));
  return h;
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

}  // namespace

Result<std::string> SnapshotBytes(DB& db) {
  auto lock = db.Acquire();
  sqlite3* src = lock->Raw();
  if (src == nullptr) return Fail("snapshot database: database is closed", std::string(kClosed));
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Handle mem(raw);
  if (rc != SQLITE_OK) return Fail("snapshot database: " + Message(raw, rc));
  if (auto st = Backup(mem.get(), src); !st) return Wrap("snapshot database", st.error());
  sqlite3_int64 size = 0;
  unsigned char* data = sqlite3_serialize(mem.get(), "main", &size, 0);
  if (data == nullptr) return Fail("snapshot database: serialize failed");
  std::string out(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  sqlite3_free(data);
  return out;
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

Result<ImageInfo> InspectImage(std::string_view bytes) {
  auto h = OpenImage(bytes);
  if (!h) return tl::unexpected(h.error());
  auto check = Column(h->get(), "PRAGMA integrity_check");
  if (!check) return Fail(fmt::format("not an SQLite database: {}", check.error().message));
  if (check->empty() || check->front() != "ok") {
    return Fail(fmt::format("integrity check failed: {}", check->empty() ? "no answer" : check->front()));
  }
  ImageInfo info;
  auto tables = Column(h->get(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'schema_migrations'");
  if (!tables) return Fail(fmt::format("read schema: {}", tables.error().message));
  info.has_migrations = !tables->empty();
  if (info.has_migrations) {
    auto v = Column(h->get(), "SELECT coalesce(max(version), 0) FROM schema_migrations");
    if (!v) return Fail(fmt::format("read schema: {}", v.error().message));
    info.schema_version = v->empty() ? 0 : std::atoi(v->front().c_str());
  }
  return info;
}

Status ReplaceWithImage(DB& db, std::string_view bytes) {
  auto image = OpenImage(bytes);
  if (!image) return Wrap("replace database", image.error());
  {
    auto lock = db.Acquire();
    sqlite3* live = lock->Raw();
    if (live == nullptr) return Fail("replace database: database is closed", std::string(kClosed));
    if (!sqlite3_get_autocommit(live)) return Fail("replace database: a transaction is open");
    if (auto st = Backup(live, image->get()); !st) return Wrap("replace database", st.error());
    db.NoteChange();
  }
  if (auto st = Migrate(db, Migrations()); !st) return Wrap("replace database: migrate", st.error());
  return Ok();
}

}  // namespace kamvoral::db
