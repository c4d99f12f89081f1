// Test helpers: a temporary folder and a migrated database file inside it, both removed again.
// Header only, for test binaries.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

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

}  // namespace kamvoral::db::testing
