// The replicator: keeps a copy of the database in a replica that a restore can rebuild exactly.
//
// Layout under the replica's path:
//   generation                               the id of the generation to restore from
//   generations/<id>/snapshot.db             a consistent copy made with SQLite's backup API
//   generations/<id>/wal/<index>.frames      then, in order from index 0, the write-ahead-log
//                                            frames committed after that copy (16 hex digits)
// A generation starts with a snapshot: at attach, and whenever the log cannot be followed any
// more (the file was replaced, checkpointed by someone else, or the backlog grew too large).
// "generation" names a generation only once its snapshot is stored.
//
// Checkpoints: the replicator turns SQLite's automatic checkpoints off on the shared connection
// and checkpoints itself, only while it holds the connection and only after it has taken every
// committed frame, so no frame leaves the log unseen. Taking frames and checkpointing are local
// file work under the connection's lock; uploads run without it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "internal/backup/replica.h"
#include "internal/backup/wal.h"
#include "internal/base/result.h"
#include "internal/db/db.h"

struct sqlite3;

namespace kamvoral::backup {

struct ReplicatorOptions {
  std::chrono::milliseconds sync_interval{1000};
  // The log is checkpointed once it holds this many frames (SQLite's own default).
  uint64_t checkpoint_frames = 1000;
  // Frames waiting for the store beyond this many bytes are dropped for a new snapshot.
  size_t max_pending_bytes = size_t{64} << 20;
};

// Object names of the layout.
std::string GenerationPointerName();
std::string SnapshotName(std::string_view generation);
std::string SegmentPrefix(std::string_view generation);
std::string SegmentName(std::string_view generation, uint64_t index);
// The index of a segment name below SegmentPrefix, or nullopt.
std::optional<uint64_t> SegmentIndex(std::string_view name, std::string_view generation);

class Replicator {
 public:
  Replicator(std::shared_ptr<db::DB> db, std::string db_path, std::unique_ptr<ReplicaClient> client,
             ReplicatorOptions opts = {});
  ~Replicator();
  Replicator(const Replicator&) = delete;
  Replicator& operator=(const Replicator&) = delete;

  // Checks that the database is in WAL mode and takes over its checkpoints.
  Status Open();
  // Takes what was committed since the last call (a snapshot the first time) and ships
  // everything waiting, in order. On an upload error the rest waits for the next call.
  Status Sync(std::stop_token stop);
  // Syncs every interval in a task of its own until Close, or until root is cancelled.
  void Start(std::stop_token root);
  // Stops the task; when ship, syncs once more with stop. Then hands checkpoints back to SQLite
  // and removes the local snapshot copy. Later calls do nothing.
  Status Close(std::stop_token stop, bool ship);

  // For tests and logs.
  std::string Generation() const;
  size_t Pending() const;

 private:
  enum class Kind { Snapshot, Segment };
  struct Item {
    Kind kind;
    std::string generation;
    uint64_t index = 0;   // segments
    std::string bytes;    // segments
    bool stored = false;  // snapshots: the copy is stored, the pointer not yet
  };
  struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileStamp&) const = default;
  };

  Status SyncLocked(std::stop_token stop);
  Status Capture();
  Status Upload(std::stop_token stop);
  Status TakeSnapshot(db::Conn& conn);
  void Checkpoint(sqlite3* h);
  Result<FileStamp> Stamp() const;
  // Sets the position to the end of the log as it is now (the connection's lock held).
  Status PositionAtLogEnd();
  void DropUnestablished();
  void Loop(std::stop_token stop);
  std::string SnapshotFile() const { return db_path_ + ".replica-snapshot"; }
  std::string WalFile() const { return db_path_ + "-wal"; }

  std::shared_ptr<db::DB> db_;
  std::string db_path_;
  std::unique_ptr<ReplicaClient> client_;
  ReplicatorOptions opts_;

  mutable std::mutex mu_;  // everything below; held for a whole sync
  bool open_ = false;
  bool closed_ = false;
  bool need_snapshot_ = true;
  std::string generation_;   // the one frames are taken for
  std::string established_;  // the one "generation" names
  uint64_t next_index_ = 0;
  uint32_t page_size_ = 0;
  sqlite3* handle_ = nullptr;       // the connection the position belongs to
  FileStamp stamp_;                 // the database file as the last checkpoint left it
  std::optional<wal::Cursor> pos_;  // nullopt: the log is empty, any new log starts fresh
  std::deque<Item> pending_;
  size_t pending_bytes_ = 0;

  int failures_ = 0;  // syncs failed in a row (the task's log)
  std::jthread worker_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> on_root_stop_;
};

}  // namespace kamvoral::backup
