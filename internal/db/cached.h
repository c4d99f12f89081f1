// A value read from the database and kept until the file changes. Get answers with the kept value
// while DB::Epoch has not moved since it was read, so a caller sees exactly what a fresh read
// would show, and a request that finds nothing changed takes no lock of the connection.
//
//   db::Cached<Rows> rows(db, [](db::Conn& c) -> Result<Rows> { ... c.Query(...) ... });
//   auto now = rows.Get();  // Result<std::shared_ptr<const Rows>>
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "internal/db/db.h"

namespace kamvoral::db {

template <class T>
class Cached {
 public:
  // load runs in one read transaction, on a read-only connection where there is one, else with
  // the connection held; it must only read.
  using Loader = std::function<Result<T>(Conn&)>;

  Cached(std::shared_ptr<DB> db, Loader load) : db_(std::move(db)), load_(std::move(load)) {}

  // The kept value, or a new one read now when the file changed since. While this thread holds
  // the connection (inside a transaction), the value is read there and not kept.
  Result<std::shared_ptr<const T>> Get() const {
    // Inside this thread's own transaction a fresh read may show its writes: read, keep nothing.
    if (db_->HeldHere()) {
      ReadSpan span(db_);
      return Load(*span, std::nullopt);
    }
    const uint64_t now = db_->Epoch();
    // Each thread keeps the value it last handed out, so the worker threads do not queue on one
    // mutex while nothing changes.
    Local& mine = Mine();
    if (mine.value && mine.epoch == now) return mine.value;
    if (auto kept = Kept(now)) {
      mine.epoch = now;
      mine.value = kept;
      return kept;
    }
    // On a read-only connection, so that no write holds this read up: a commit is counted
    // again once it has ended and others' commits once they are seen, so rows whose read
    // begins after the count is taken are at least as new as it. Inside this thread's own
    // ReadLock the rows are those of its earlier state: read there, kept nowhere.
    {
      const bool nested = db_->ReadingHere();
      const uint64_t epoch = db_->KnownEpoch();
      if (!nested) {
        if (auto kept = Kept(epoch)) return kept;
      }
      auto read = db_->AcquireRead();
      if (read.Pooled()) return Load(*read, nested ? std::nullopt : std::optional(epoch));
    }
    // Without read-only connections (a database in memory), on the one connection.
    ReadSpan span(db_);
    // Commits of this connection are counted before they end and others' once they are seen,
    // so rows read from here on are at least as new as this count.
    const uint64_t epoch = db_->KnownEpoch();
    if (auto kept = Kept(epoch)) return kept;  // another thread read them meanwhile
    return Load(*span, span.OwnTransaction() ? std::optional(epoch) : std::nullopt);  // committed rows only
  }

  const std::shared_ptr<DB>& Database() const { return db_; }

 private:
  struct Local {
    uint64_t id = 0;
    uint64_t epoch = 0;
    std::shared_ptr<const T> value;
  };
  // This thread's entry for this object, found by its id (addresses are reused, ids are not).
  Local& Mine() const {
    thread_local std::vector<Local> locals;
    for (Local& l : locals) {
      if (l.id == id_) return l;
    }
    // Entries of objects gone are never asked again; the oldest make room.
    if (locals.size() >= 16) locals.erase(locals.begin());
    locals.push_back(Local{id_, 0, nullptr});
    return locals.back();
  }
  static uint64_t NextID() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
  }

  // Reads the value on c and, with an epoch, keeps it as the file's state at that count.
  Result<std::shared_ptr<const T>> Load(Conn& c, std::optional<uint64_t> keep_at) const {
    auto loaded = load_(c);
    if (!loaded) return tl::unexpected(loaded.error());
    auto value = std::make_shared<const T>(std::move(*loaded));
    if (keep_at) {
      std::lock_guard l(mu_);
      value_ = value;
      epoch_ = *keep_at;
    }
    return value;
  }

  std::shared_ptr<const T> Kept(uint64_t epoch) const {
    std::lock_guard l(mu_);
    return value_ && epoch_ == epoch ? value_ : nullptr;
  }

  const uint64_t id_ = NextID();
  std::shared_ptr<DB> db_;
  Loader load_;
  mutable std::mutex mu_;
  mutable std::shared_ptr<const T> value_;
  mutable uint64_t epoch_ = 0;
};

}  // namespace kamvoral::db
