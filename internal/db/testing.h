// Test helpers: a temporary folder and a migrated database file inside it, both removed again,
// and a write held open. Header only, for test binaries.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "internal/db/db.h"

namespace kamvoral::db::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kamvoral-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A database at the current schema in a folder of its own.
struct TempDB {
  TempDir dir;
  std::string path = dir.File("kamvoral.db");
  std::shared_ptr<DB> db;
};

inline std::unique_ptr<TempDB> NewTempDB() {
  auto t = std::make_unique<TempDB>();
  auto db = Open(t->path);
  if (!db) {
    std::fprintf(stderr, "open test database: %s\n", db.error().message.c_str());
    std::abort();
  }
  t->db = *db;
  return t;
}

// Holds a write transaction open on a thread of its own, with sql run in it, until Release (or
// for a minute, which a read that waited for it would take): what reads meet while an import is
// being written.
class HeldWrite {
 public:
  HeldWrite(DB& db, std::string sql) {
    thread_ = std::thread([this, &db, sql] {
      auto st = db.Tx([&](Conn& c) -> Status {
        if (auto r = c.Exec(sql); !r) return tl::unexpected(r.error());
        std::unique_lock l(mu_);
        holding_ = true;
        cv_.notify_all();
        timed_out_ = !cv_.wait_for(l, std::chrono::minutes(1), [&] { return released_; });
        return Ok();
      });
      std::lock_guard l(mu_);
      committed_ = st.has_value();
      holding_ = true;  // also when the write failed before it held anything
      cv_.notify_all();
    });
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return holding_; });
  }
  // Lets the write commit; false when it had given up waiting first or did not commit.
  bool Release() {
    {
      std::lock_guard l(mu_);
      released_ = true;
      cv_.notify_all();
    }
    thread_.join();
    return committed_ && !timed_out_;
  }
  ~HeldWrite() {
    if (thread_.joinable()) Release();
  }

 private:
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool holding_ = false;
  bool released_ = false;
  bool timed_out_ = false;
  bool committed_ = false;
};

}  // namespace kamvoral::db::testing
