/*
 * Copies a WAL-mode SQLite database to a replica as one snapshot followed by numbered segments of
 * committed log frames. Each sync first runs Capture, which queues new frames or a fresh snapshot,
 * and then Upload, which sends the queue in order. SQLite's automatic checkpoints are off
 * meanwhile, so the log is emptied by Checkpoint after its frames are queued. Whenever continuity
 * with the log cannot be shown, need_snapshot_ starts a new generation. The mutex mu_ guards this
 * state between the worker thread, Sync and Close; Open comes first, then Sync, Start and Close.
 */
#include "internal/backup/replicator.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/base/ulid.h"

namespace kamvoral::backup {

namespace {

// Close hands this value back to the connection after Open and Capture have held it at 0.
constexpr int kSQLiteDefaultAutoCheckpoint = 1000;

// Closes the descriptor on scope exit, which covers the early returns of Capture and
// PositionAtLogEnd.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Lower case only, because that is what SegmentName writes.
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string GenerationPointerName() { return "generation"; }

std::string SnapshotName(std::string_view generation) {
  return fmt::format("generations/{}/snapshot.db", generation);
}

std::string SegmentPrefix(std::string_view generation) {
  return fmt::format("generations/{}/wal/", generation);
}

// Padding to 16 hex digits makes byte-wise listing order equal numeric order: index 10 becomes
// 000000000000000a and sorts after 9.
std::string SegmentName(std::string_view generation, uint64_t index) {
  return fmt::format("generations/{}/wal/{:016x}.frames", generation, index);
}

std::optional<uint64_t> SegmentIndex(std::string_view name, std::string_view generation) {
  std::string prefix = SegmentPrefix(generation);
  constexpr std::string_view kSuffix = ".frames";
  // The exact length is checked first, so the substr calls below stay in range. Sixteen hex digits
  // fill 64 bits exactly, so v cannot overflow.
  if (name.size() != prefix.size() + 16 + kSuffix.size()) return std::nullopt;
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  if (name.substr(prefix.size() + 16) != kSuffix) return std::nullopt;
  uint64_t v = 0;
  for (char c : name.substr(prefix.size(), 16)) {
    if (!IsHex(c)) return std::nullopt;
    v = v * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return v;
}

Replicator::Replicator(std::shared_ptr<db::DB> db, std::string db_path,
                       std::unique_ptr<ReplicaClient> client, ReplicatorOptions opts)
    : db_(std::move(db)), db_path_(std::move(db_path)), client_(std::move(client)), opts_(opts) {}

// Ships nothing. After an earlier Close this returns at once.
Replicator::~Replicator() { (void)Close(std::stop_token{}, false); }

Status Replicator::Open() {
  std::lock_guard g(mu_);
  auto lock = db_->Acquire();
  sqlite3* h = lock->Raw();
  if (!h) return Fail("database is closed");
  auto mode = lock->QueryRow("PRAGMA journal_mode");
  if (!mode) return Wrap("read journal mode", mode.error());
  if (mode->Text(0) != "wal")
    return Fail(fmt::format("database is in {} mode, not WAL", mode->Text(0)));
  // An automatic checkpoint could let the log restart before its frames were read, so this
  // connection must not run any by itself.
  sqlite3_wal_autocheckpoint(h, 0);
  ::unlink(SnapshotFile().c_str());  // left behind by an earlier run that was killed
  open_ = true;
  return Ok();
}

Status Replicator::Sync(std::stop_token stop) {
  std::lock_guard g(mu_);
  if (!open_ || closed_) return Fail("replicator is not open");
  return SyncLocked(stop);
}

// The caller holds mu_. Upload runs even when Capture failed, so a backlog still drains; the
// capture error is then the one reported.
Status Replicator::SyncLocked(std::stop_token stop) {
  Status captured = Capture();
  // Counts only segment bytes held in memory; a queued snapshot is a file on disk and adds
  // nothing.
  if (pending_bytes_ > opts_.max_pending_bytes) {
    // The store has been out of reach for long: rather than hold ever more in memory, start
    // over from a snapshot once it answers again.
    log::Warn("backup: backlog dropped, a new snapshot follows", {{"bytes", pending_bytes_}});
    std::string why = fmt::format("{} bytes of changes not stored", pending_bytes_);
    pending_.clear();
    pending_bytes_ = 0;
    ::unlink(SnapshotFile().c_str());
    // Dropping segments leaves a gap in the generation, so later ones could not be applied. The
    // next Capture starts a new one.
    need_snapshot_ = true;
    return Fail(why);
  }
  Status uploaded = Upload(stop);
  if (!captured) return Wrap("read changes", captured.error());
  return uploaded;
}

// Device and inode reveal a replaced file even if size and time match. The time is joined into
// nanoseconds: 2 s and 5 ns give 2000000005.
Result<Replicator::FileStamp> Replicator::Stamp() const {
  struct stat st {};
  if (::stat(db_path_.c_str(), &st) != 0) {
    return Fail(fmt::format("stat {}: {}", db_path_, std::strerror(errno)));
  }
  return FileStamp{st.st_dev, st.st_ino, st.st_size,
                   int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Decides between reading on in the log and taking a new snapshot. Each non-empty reason set below
// leads to a snapshot; only a log that can be followed without a gap yields a segment.
Status Replicator::Capture() {
  auto lock = db_->Acquire();
  sqlite3* h = lock->Raw();
  if (!h) {
    need_snapshot_ = true;
    return Fail("database is closed");
  }
  // A connection opened anew (after a restore of the file) has them on again.
  sqlite3_wal_autocheckpoint(h, 0);
  auto stamp = Stamp();
  if (!stamp) {
    need_snapshot_ = true;
    return tl::unexpected(stamp.error());
  }
  // In WAL mode only a checkpoint writes the database file, so a changed file means someone
  // else checkpointed (or replaced it): the log no longer holds what was committed since.
  std::string_view reason;
  if (!need_snapshot_ && (h != handle_ || !(*stamp == stamp_))) reason = "database file changed";

  uint64_t log_frames = 0;
  if (!need_snapshot_ && reason.empty()) {
    Fd wal{::open(WalFile().c_str(), O_RDONLY | O_CLOEXEC)};
    std::optional<wal::Header> hdr;
    if (wal.fd >= 0) {
      unsigned char buf[wal::kHeaderSize];
      ssize_t n = ::pread(wal.fd, buf, sizeof buf, 0);
      // A missing log or one too short for a header leaves hdr empty, which is normal after a
      // truncating checkpoint.
      if (n == static_cast<ssize_t>(sizeof buf)) hdr = wal::ParseHeader(buf);
    } else if (errno != ENOENT) {
      // Leaves pos_ as it was, so the next sync tries again from the same place.
      return Fail(fmt::format("open {}: {}", WalFile(), std::strerror(errno)));
    }
    std::optional<wal::Cursor> from;
    if (!hdr) {
      // Without a header there is nothing to read. That is a problem only if a position was held,
      // because its log has vanished with whatever followed.
      if (pos_) reason = "write-ahead log gone";
    } else if (hdr->page_size != page_size_) {
      reason = "page size changed";
    } else if (!pos_) {
      from = wal::Start(*hdr);
    } else if (hdr->salt1 == pos_->header.salt1 && hdr->salt2 == pos_->header.salt2) {
      // Equal salts mean the same log, so reading resumes after the last committed frame taken.
      from = *pos_;
    } else if (hdr->salt1 == pos_->header.salt1 + 1 || pos_->frames == 0) {
      // The log was started over by a writer. With frames in it, that needs every frame
      // checkpointed, and the database file is as our last checkpoint left it, so it restarted
      // right where we are. A log we had taken nothing from may get a new header from the next
      // writer after a rollback.
      from = wal::Start(*hdr);
    } else {
      reason = "write-ahead log restarted";
    }
    if (from) {
      auto read = wal::ReadCommitted(wal.fd, *from);
      if (!read) return tl::unexpected(read.error());
      if (read->count > 0) {
        pending_bytes_ += read->frames.size();
        // Indexes run without gaps inside a generation, and an empty read uses none.
        pending_.push_back(
            Item{Kind::Segment, generation_, next_index_++, std::move(read->frames)});
      }
      // Moves on before the upload, because the frames now sit in pending_ and are retried from
      // there.
      pos_ = read->end;
      log_frames = read->end.frames;
    }
  }
  if (!reason.empty()) {
    log::Info("backup: new snapshot", {{"reason", reason}});
    need_snapshot_ = true;
  }
  if (need_snapshot_) {
    if (auto st = TakeSnapshot(*lock); !st) return Wrap("snapshot", st.error());
    // The snapshot already holds what the log contained, so the log can be truncated. This call
    // also records the position and stamp that the next Capture compares with.
    Checkpoint(h);
    return Ok();
  }
  // Runs only after the frames were queued above; truncating earlier would lose them for the
  // replica.
  if (log_frames >= opts_.checkpoint_frames) Checkpoint(h);
  return Ok();
}

// Clears the way for a new snapshot, which contains the changes of whatever is dropped. Segments
// of the established generation stay, since they still extend the replica in the store. A queued
// snapshot must go because the scratch file has a single name.
void Replicator::DropUnestablished() {
  std::deque<Item> keep;
  for (Item& it : pending_) {
    if (it.generation == established_) {
      keep.push_back(std::move(it));
    } else if (it.kind == Kind::Segment) {
      pending_bytes_ -= it.bytes.size();
    }
  }
  pending_ = std::move(keep);
  ::unlink(SnapshotFile().c_str());
}

Status Replicator::TakeSnapshot(db::Conn& conn) {
  DropUnestablished();
  sqlite3* src = conn.Raw();
  auto ps = conn.QueryRow("PRAGMA page_size");
  if (!ps) return Wrap("read page size", ps.error());

  std::string file = SnapshotFile();
  ::unlink(file.c_str());
  ::unlink((file + "-journal").c_str());
  // A whole copy of the database: readable by its owner only, like the database itself.
  if (int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  sqlite3* dest = nullptr;
  int rc =
      sqlite3_open_v2(file.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  auto fail = [&](std::string_view what) {
    // The message is copied before sqlite3_close, since it belongs to the connection. dest can be
    // null if SQLite could not allocate it.
    std::string msg = dest ? sqlite3_errmsg(dest) : sqlite3_errstr(rc);
    sqlite3_close(dest);
    ::unlink(file.c_str());
    return Fail(fmt::format("{} {}: {}", what, file, msg));
  };
  if (rc != SQLITE_OK) return fail("create");
  // A scratch copy: no journal, no syncing; it is read once and removed.
  sqlite3_exec(dest, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  sqlite3_backup* b = sqlite3_backup_init(dest, "main", src, "main");
  if (!b) return fail("copy into");
  // The argument -1 copies all pages in one step, so the copy shows a single state of the
  // database.
  rc = sqlite3_backup_step(b, -1);
  int fin = sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE || fin != SQLITE_OK) return fail("copy into");
  if (sqlite3_close(dest) != SQLITE_OK) {
    ::unlink(file.c_str());
    return Fail(fmt::format("close {}", file));
  }
  // State changes only once the copy is complete. After a failure need_snapshot_ is still true,
  // and the next Capture tries again.
  page_size_ = static_cast<uint32_t>(ps->Int(0));
  generation_ = NewULID();
  next_index_ = 0;
  handle_ = src;
  need_snapshot_ = false;
  pending_.push_back(Item{Kind::Snapshot, generation_, 0, {}, false});
  return Ok();
}

// The caller must already have queued or snapshotted the log. An incomplete checkpoint is only
// logged, because the position is read anew from whatever log remains.
void Replicator::Checkpoint(sqlite3* h) {
  int log_frames = 0, done = 0;
  int rc = sqlite3_wal_checkpoint_v2(h, "main", SQLITE_CHECKPOINT_TRUNCATE, &log_frames, &done);
  if (rc != SQLITE_OK) {
    log::Debug("backup: checkpoint incomplete", {{"error", sqlite3_errstr(rc)}});
  }
  // Taken after the checkpoint, which itself writes the database file; an older stamp would make
  // the next Capture mistake our own write for a foreign one.
  auto stamp = Stamp();
  auto pos = stamp ? PositionAtLogEnd() : Status(tl::unexpect, stamp.error());
  if (!pos) {
    log::Debug("backup: checkpoint position", {{"error", pos.error().message}});
    need_snapshot_ = true;
    return;
  }
  stamp_ = *stamp;
}

Status Replicator::PositionAtLogEnd() {
  // Stays empty when the log is missing, short or without a valid header. Capture then reads the
  // next log from its start.
  pos_.reset();
  Fd wal{::open(WalFile().c_str(), O_RDONLY | O_CLOEXEC)};
  if (wal.fd < 0) {
    if (errno == ENOENT) return Ok();
    return Fail(fmt::format("open {}: {}", WalFile(), std::strerror(errno)));
  }
  unsigned char buf[wal::kHeaderSize];
  if (::pread(wal.fd, buf, sizeof buf, 0) != static_cast<ssize_t>(sizeof buf)) return Ok();
  auto hdr = wal::ParseHeader(buf);
  if (!hdr) return Ok();
  // Only the end position is used; the frames themselves are discarded here.
  auto read = wal::ReadCommitted(wal.fd, wal::Start(*hdr));
  if (!read) return tl::unexpected(read.error());
  pos_ = read->end;
  return Ok();
}

// Works strictly from the front and stops at the first failure, leaving that item queued for the
// next sync. Stored segments therefore never skip an index.
Status Replicator::Upload(std::stop_token stop) {
  while (!pending_.empty()) {
    Item& it = pending_.front();
    if (it.kind == Kind::Snapshot) {
      // If the snapshot was stored but the pointer failed, the retry sends only the pointer and
      // not the whole file again.
      if (!it.stored) {
        Payload body;
        body.file = SnapshotFile();
        if (auto st = client_->Put(stop, SnapshotName(it.generation), body); !st) return st;
        it.stored = true;
      }
      std::string id = it.generation + "\n";
      // The pointer goes out after the snapshot, so it never names a generation whose snapshot is
      // not stored. The named string id has to live through the call because Payload holds only a
      // view.
      if (auto st = client_->Put(stop, GenerationPointerName(), Payload{id, {}}); !st) return st;
      established_ = it.generation;
      ::unlink(SnapshotFile().c_str());
    } else {
      if (auto st = client_->Put(stop, SegmentName(it.generation, it.index), Payload{it.bytes, {}});
          !st) {
        return st;
      }
      pending_bytes_ -= it.bytes.size();
    }
    pending_.pop_front();
  }
  return Ok();
}

void Replicator::Start(std::stop_token root) {
  worker_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
  // Registered after worker_ is set, because the callback runs immediately if root has already
  // been stopped.
  on_root_stop_ = std::make_unique<std::stop_callback<std::function<void()>>>(
      root, std::function<void()>([this] { worker_.request_stop(); }));
}

void Replicator::Loop(std::stop_token stop) {
  // The mutex and condition variable are local and nobody notifies them; they serve as a sleep
  // that a stop request can interrupt.
  std::mutex m;
  std::condition_variable_any cv;
  auto next = std::chrono::steady_clock::now() + opts_.sync_interval;
  while (true) {
    {
      std::unique_lock lk(m);
      cv.wait_until(lk, stop, next, [] { return false; });
    }
    if (stop.stop_requested()) return;
    // Ticks keep to the interval; a sync that overran it is followed at once.
    next += opts_.sync_interval;
    auto now = std::chrono::steady_clock::now();
    // With a one-second interval, a tick due at 10 sets next to 11. If its sync ends at 12.5, the
    // next round starts at once, moves next to 12 and raises it to 12.5, so missed ticks do not
    // pile up.
    if (next < now) next = now;
    Status st;
    {
      std::lock_guard g(mu_);
      if (closed_) return;
      st = SyncLocked(stop);
    }
    if (stop.stop_requested()) return;  // an upload cut short: Close ships the rest
    if (!st) {
      // One line when the trouble starts; the next syncs retry quietly.
      if (failures_++ == 0) {
        log::Warn("backup: sync failed", {{"error", st.error().message}});
      } else {
        log::Debug("backup: sync failed", {{"error", st.error().message}});
      }
    } else if (failures_ > 0) {
      log::Info("backup: sync resumed", {{"failed_syncs", failures_}});
      failures_ = 0;
    }
  }
}

// The worker is joined before mu_ is taken, since Loop locks mu_ for its sync and joining under
// the lock could deadlock.
Status Replicator::Close(std::stop_token stop, bool ship) {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
  on_root_stop_.reset();
  std::lock_guard g(mu_);
  if (closed_) return Ok();
  closed_ = true;
  if (!open_) return Ok();
  // Calls SyncLocked directly because Sync refuses once closed_ is set. A failed last sync does
  // not stop the clean-up below; its status is returned at the end.
  Status st = ship ? SyncLocked(stop) : Ok();
  {
    auto lock = db_->Acquire();
    if (sqlite3* h = lock->Raw()) sqlite3_wal_autocheckpoint(h, kSQLiteDefaultAutoCheckpoint);
  }
  ::unlink(SnapshotFile().c_str());
  // Whatever could not be shipped is given up here, as the queue exists only in memory.
  pending_.clear();
  pending_bytes_ = 0;
  return st;
}

std::string Replicator::Generation() const {
  std::lock_guard g(mu_);
  return established_;
}

// Counts queued items, a waiting snapshot included, and not bytes.
size_t Replicator::Pending() const {
  std::lock_guard g(mu_);
  return pending_.size();
}

}  // namespace kamvoral::backup
