#include "internal/backup/restore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "internal/backup/replicator.h"
#include "internal/backup/sigv4.h"
#include "internal/backup/wal.h"
#include "internal/base/files.h"
#include "internal/base/strings.h"

namespace kamvoral::backup {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSideFiles[] = {"-wal", "-shm", "-journal"};

void RemoveWithSideFiles(const std::string& path) {
  ::unlink(path.c_str());
  for (const char* s : kSideFiles) ::unlink((path + s).c_str());
}

bool ValidGeneration(std::string_view g) {
  if (g.empty() || g.size() > 64) return false;
  return std::all_of(g.begin(), g.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

tl::unexpected<Error> Interrupted() { return Fail("interrupted", std::string(kInterrupted)); }

// SQLite's integrity check of the rebuilt file; a stop interrupts it. The error is the check's
// own text ("database disk image is malformed", or its first complaints).
Status IntegrityCheck(std::stop_token stop, const std::string& path) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    sqlite3_close(h);
    return Fail(fmt::format("open restored database: {}", msg));
  }
  sqlite3_progress_handler(
      h, 1000, [](void* s) { return static_cast<std::stop_token*>(s)->stop_requested() ? 1 : 0; },
      &stop);
  sqlite3_stmt* stmt = nullptr;
  std::vector<std::string> lines;
  rc = sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &stmt, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(stmt, 0);
    lines.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    rc = SQLITE_OK;
  }
  std::string err = (rc == SQLITE_DONE) ? "" : sqlite3_errmsg(h);
  sqlite3_finalize(stmt);
  sqlite3_close(h);
  if (stop.stop_requested()) return Interrupted();
  if (!err.empty()) return Fail(err);
  if (lines.size() != 1 || lines[0] != "ok") {
    std::string joined;
    for (size_t i = 0; i < lines.size() && i < 5; i++)
      joined += std::string(i ? "; " : "") + lines[i];
    return Fail(joined);
  }
  return Ok();
}

// "segment kamvoral-local/generations/01J.../wal/0000000000000000.frames is damaged: why".
tl::unexpected<Error> Damaged(ReplicaClient& replica, std::string_view what, std::string_view name,
                              std::string_view why) {
  return Fail(fmt::format("{} {} is damaged: {}", what, replica.Key(name), why),
              std::string(kDamaged));
}

// Compares the bytes read (their SHA-256 in hex) with the digest stored with the object, where
// it has one: objects stored by older versions carry none.
Status CheckDigest(ReplicaClient& replica, std::string_view what, std::string_view name,
                   const std::string& stored, const std::string& read) {
  if (stored.empty() || stored == read) return Ok();
  return Damaged(replica, what, name,
                 fmt::format("its SHA-256 {} is not as stored with it ({})", read, stored));
}

// Watches the salts of the log each segment's frames belong to, for the segment that broke the
// run. Within a generation the frames come from one log after another: a segment goes on with
// the log of the segment before it (the same salts) or starts the next one, which SQLite gives a
// salt-1 one more than the log before. Salts that do neither may still be those of a new log
// (a writer on another connection draws new salts), so a change alone proves nothing; but when
// a later segment goes on with the log from before that change, the segments in between belong
// to another log. Only the first such segment is kept.
class RunWatch {
 public:
  void Next(uint64_t index, const wal::FrameHeader& first) {
    Salts s{first.salt1, first.salt2};
    if (prev_ && !Follows(*prev_, s)) {
      if (change_ && !foreign_ && Follows(change_->before, s)) foreign_ = change_->index;
      change_ = Change{index, *prev_};
    }
    prev_ = s;
  }
  std::optional<uint64_t> Foreign() const { return foreign_; }

 private:
  struct Salts {
    uint32_t salt1, salt2;
  };
  struct Change {
    uint64_t index;  // the first segment with the other salts
    Salts before;    // the salts of the segment before it
  };
  static bool Follows(const Salts& before, const Salts& s) {
    return (s.salt1 == before.salt1 && s.salt2 == before.salt2) || s.salt1 == before.salt1 + 1;
  }
  std::optional<Salts> prev_;
  std::optional<Change> change_;
  std::optional<uint64_t> foreign_;
};

Result<RestoreReport> Rebuild(std::stop_token stop, ReplicaClient& replica,
                              const std::string& tmp) {
  RestoreReport report;
  auto pointer = replica.Get(stop, GenerationPointerName());
  if (!pointer) return Wrap("read generation", pointer.error());
  if (auto st = CheckDigest(replica, "generation pointer", GenerationPointerName(),
                            pointer->sha256, Sha256Hex(pointer->bytes));
      !st) {
    return tl::unexpected(st.error());
  }
  std::string_view id = pointer->bytes;
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.remove_suffix(1);
  report.generation = std::string(str::Trim(id));
  if (!ValidGeneration(report.generation)) {
    return Fail(fmt::format("read generation: invalid id \"{}\"", report.generation));
  }
  const std::string& gen = report.generation;

  const std::string snapshot = SnapshotName(gen);
  auto fetched = replica.GetToFile(stop, snapshot, tmp);
  if (!fetched) return Wrap("fetch snapshot", fetched.error());
  auto digests = DigestFile(tmp);
  if (!digests) return Wrap("fetch snapshot", digests.error());
  if (auto st = CheckDigest(replica, "snapshot", snapshot, fetched->sha256, digests->sha256_hex);
      !st) {
    return tl::unexpected(st.error());
  }
  int fd = ::open(tmp.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail(fmt::format("open {}: {}", tmp, std::strerror(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  unsigned char header[100];
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      std::memcmp(header, "SQLite format 3\0", 16) != 0) {
    return Damaged(replica, "snapshot", snapshot, "not an SQLite database");
  }
  uint32_t page_size = wal::DatabasePageSize(header);
  if (!wal::ValidPageSize(page_size)) {
    return Damaged(replica, "snapshot", snapshot, fmt::format("page size {}", page_size));
  }

  auto names = replica.List(stop, SegmentPrefix(gen));
  if (!names) return Wrap("list segments", names.error());
  std::vector<uint64_t> indices;
  for (const std::string& n : *names) {
    if (auto i = SegmentIndex(n, gen)) indices.push_back(*i);
  }
  std::sort(indices.begin(), indices.end());
  wal::Chain chain;  // the log's running checksum, from one segment to the next
  RunWatch runs;
  for (uint64_t expected = 0; expected < indices.size(); expected++) {
    if (indices[expected] != expected) {
      // Nothing after a hole can be applied: its pages were written on top of the missing ones.
      report.missing_segment = expected;
      report.missing_key = replica.Key(SegmentName(gen, expected));
      report.later_segments = indices.size() - expected;
      report.last_segment = indices.back();
      break;
    }
    if (stop.stop_requested()) return Interrupted();
    const std::string name = SegmentName(gen, expected);
    auto segment = replica.Get(stop, name);
    if (!segment) return Wrap("fetch segment", segment.error());
    if (auto st =
            CheckDigest(replica, "segment", name, segment->sha256, Sha256Hex(segment->bytes));
        !st) {
      return tl::unexpected(st.error());
    }
    if (auto st = wal::CheckFrames(segment->bytes, page_size, chain); !st) {
      return Damaged(replica, "segment", name, st.error().message);
    }
    runs.Next(expected,
              wal::ParseFrameHeader(reinterpret_cast<const unsigned char*>(segment->bytes.data())));
    auto applied = wal::ApplyFrames(fd, page_size, segment->bytes);
    if (!applied) return Wrap(fmt::format("apply segment {}", expected), applied.error());
    report.segments++;
    report.frames += *applied;
  }
  report.foreign_segment = runs.Foreign();
  if (::fsync(fd) != 0) return Fail(fmt::format("sync {}: {}", tmp, std::strerror(errno)));
  return report;
}

}  // namespace

Result<RestoreReport> RestoreDatabase(std::stop_token stop, ReplicaClient& replica,
                                      const std::string& out_path) {
  // Never write over a database, nor next to leftovers SQLite would replay into the new one.
  std::error_code ec;
  if (fs::exists(out_path, ec)) return Fail(fmt::format("{} already exists", out_path));
  for (const char* s : kSideFiles) {
    if (fs::exists(out_path + s, ec)) return Fail(fmt::format("{}{} already exists", out_path, s));
  }
  // The scratch file is this restore's own: one already there belongs to another restore, or to
  // one that was killed, and stays as it is; so do its side files, which the integrity check
  // would otherwise replay into the rebuilt file.
  const std::string tmp = out_path + ".restoring";
  for (const char* s : kSideFiles) {
    if (fs::exists(tmp + s, ec)) return Fail(fmt::format("{}{} already exists", tmp, s));
  }
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    return Fail(fmt::format("{} already exists: the scratch file of another restore, or left by "
                            "a killed one; it is left as it was",
                            tmp));
  }
  if (fd < 0) return Fail(fmt::format("create {}: {}", tmp, std::strerror(errno)));
  ::close(fd);
  auto report = Rebuild(stop, replica, tmp);
  if (!report) {
    RemoveWithSideFiles(tmp);
    if (stop.stop_requested()) return Interrupted();
    return report;
  }
  if (auto st = IntegrityCheck(stop, tmp); !st) {
    RemoveWithSideFiles(tmp);
    if (stop.stop_requested()) return Interrupted();
    std::string msg = fmt::format("integrity check of the database rebuilt from generation {}: {}",
                                  report->generation, st.error().message);
    if (report->foreign_segment) {
      uint64_t k = *report->foreign_segment;
      msg += fmt::format(
          "; segment {} ({}) broke the run of log frames: its frames belong to another log, "
          "and a later segment goes on with the log of the segment before it",
          k, replica.Key(SegmentName(report->generation, k)));
      return Fail(std::move(msg), std::string(kDamaged));
    }
    return Fail(std::move(msg));
  }
  for (const char* s : kSideFiles) ::unlink((tmp + s).c_str());
  if (stop.stop_requested()) {
    RemoveWithSideFiles(tmp);
    return Interrupted();
  }
  // The output path was free at the start; a file that appeared there since is not ours to
  // replace.
  if (int err = files::RenameNoReplace(tmp, out_path); err != 0) {
    RemoveWithSideFiles(tmp);
    if (err == EEXIST) {
      return Fail(fmt::format("move to {}: a file appeared there while the restore ran; it is left "
                              "as it was",
                              out_path));
    }
    return Fail(fmt::format("move to {}: {}", out_path, std::strerror(err)));
  }
  return report;
}

std::string MissingSegmentMessage(const RestoreReport& r, std::string_view out_path) {
  const uint64_t k = r.missing_segment.value_or(0);
  std::string msg =
      fmt::format("segment {} of generation {} is missing ({}): the restore is not whole. ", k,
                  r.generation, r.missing_key);
  if (r.segments == 0) {
    msg += fmt::format("{} holds the snapshot only, the state before segment {}", out_path, k);
  } else if (r.segments == 1) {
    msg += fmt::format(
        "{} holds the snapshot and segment 0 ({} frames), the changes before segment {}", out_path,
        r.frames, k);
  } else {
    msg += fmt::format(
        "{} holds the snapshot and segments 0 to {} ({} frames), the changes before segment {}",
        out_path, r.segments - 1, r.frames, k);
  }
  if (r.later_segments == 1) {
    msg += fmt::format("; segment {}, stored after it, is not applied", r.last_segment);
  } else if (r.later_segments > 1) {
    msg += fmt::format("; the {} segments stored after it, up to segment {}, are not applied",
                       r.later_segments, r.last_segment);
  }
  return msg;
}

}  // namespace kamvoral::backup
