// Test helpers for the backup side: an in-memory replica with failures on demand, s3rver as a
// child process, running programs, capturing the log and reading a database row by row.
// Header only, for test binaries.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "internal/backup/replica.h"
#include "internal/backup/sigv4.h"
#include "internal/base/log.h"
#include "internal/base/log_capture.h"
#include "tests/fakes/process.h"

namespace kamvoral::backup::testing {

// A replica in memory that keeps the SHA-256 of each object's bytes beside them, as a store keeps
// the upload's metadata. Put fails while fail_puts is set, with the text of fail_message.
class MemoryReplica final : public ReplicaClient {
 public:
  std::atomic<bool> fail_puts{false};
  std::string fail_message = "connection refused";

  Status Put(std::stop_token, std::string_view name, const Payload& body) override {
    if (fail_puts) return Fail(std::string("put ") + std::string(name) + ": " + fail_message);
    std::string bytes(body.bytes);
    if (!body.file.empty()) {
      std::ifstream f(body.file, std::ios::binary);
      if (!f) return Fail("open " + body.file);
      std::stringstream ss;
      ss << f.rdbuf();
      bytes = ss.str();
    }
    std::string sha256 = Sha256Hex(bytes);
    std::lock_guard g(mu_);
    objects_[std::string(name)] = Fetched{std::move(bytes), std::move(sha256)};
    puts_++;
    return Ok();
  }
  Result<Fetched> Get(std::stop_token, std::string_view name) override {
    std::lock_guard g(mu_);
    auto it = objects_.find(std::string(name));
    if (it == objects_.end()) return Fail("get " + std::string(name) + ": not found", "not_found");
    return it->second;
  }
  Result<Fetched> GetToFile(std::stop_token stop, std::string_view name,
                            const std::string& path) override {
    auto got = Get(stop, name);
    if (!got) return tl::unexpected(got.error());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << got->bytes;
    if (!f) return Fail("write " + path);
    return Fetched{{}, got->sha256};
  }
  Result<std::vector<std::string>> List(std::stop_token, std::string_view prefix) override {
    std::lock_guard g(mu_);
    std::vector<std::string> out;
    for (const auto& [k, v] : objects_) {
      if (k.compare(0, prefix.size(), prefix) == 0) out.push_back(k);
    }
    return out;
  }

  int Puts() {
    std::lock_guard g(mu_);
    return puts_;
  }
  std::vector<std::string> Names() {
    std::lock_guard g(mu_);
    std::vector<std::string> out;
    for (const auto& [k, v] : objects_) out.push_back(k);
    return out;
  }
  void Erase(const std::string& name) {
    std::lock_guard g(mu_);
    objects_.erase(name);
  }
  // Changes the byte at offset of a stored object, as damage in the store would, and keeps the
  // digest stored with it.
  void ChangeByte(const std::string& name, size_t offset) {
    std::lock_guard g(mu_);
    std::string& b = objects_.at(name).bytes;
    b.at(offset) = static_cast<char>(b.at(offset) ^ 0x10);
  }
  // Takes away the digest of every object, as stored by a version whose uploads carried none.
  void ForgetDigests() {
    std::lock_guard g(mu_);
    for (auto& [k, v] : objects_) v.sha256.clear();
  }
  std::string Bytes(const std::string& name) {
    std::lock_guard g(mu_);
    return objects_.at(name).bytes;
  }

 private:
  std::mutex mu_;
  std::map<std::string, Fetched> objects_;
  int puts_ = 0;
};

// Forwards to a replica owned elsewhere, so a test keeps its hands on it; a test double may
// change what one call does.
class ReplicaRef : public ReplicaClient {
 public:
  explicit ReplicaRef(ReplicaClient& r) : r_(r) {}
  Status Put(std::stop_token s, std::string_view n, const Payload& b) override {
    return r_.Put(s, n, b);
  }
  Result<Fetched> Get(std::stop_token s, std::string_view n) override { return r_.Get(s, n); }
  Result<Fetched> GetToFile(std::stop_token s, std::string_view n, const std::string& p) override {
    return r_.GetToFile(s, n, p);
  }
  Result<std::vector<std::string>> List(std::stop_token s, std::string_view p) override {
    return r_.List(s, p);
  }

 private:
  ReplicaClient& r_;
};

using LogCapture = log::LogCapture;

using kamvoral::testing::Child;
using kamvoral::testing::Run;
using kamvoral::testing::Spawn;

// s3rver on 127.0.0.1 with the given buckets, for the life of the object. Credentials: the
// access key id must be "S3RVER" (it does not check signatures beyond the key id).
class S3rver {
 public:
  // With env {"S3RVER_KEY=...", "S3RVER_CERT=..."} it serves https.
  S3rver(const std::string& dir, const std::vector<std::string>& buckets,
         const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = {
        "node", std::string(KAMVORAL_SOURCE_DIR) + "/tests/fakes/s3rver.mjs", dir};
    args.insert(args.end(), buckets.begin(), buckets.end());
    child_ = Spawn(args, env);
    std::string line = child_.ReadLine();
    if (line.rfind("listening ", 0) == 0) port_ = std::atoi(line.c_str() + 10);
  }
  ~S3rver() {
    if (child_.in >= 0) ::close(child_.in);
    child_.in = -1;
    child_.Kill(SIGTERM);
    child_.Kill(SIGCONT);  // in case a test left it stopped
    child_.Wait();
  }
  S3rver(const S3rver&) = delete;
  S3rver& operator=(const S3rver&) = delete;

  int Port() const { return port_; }
  // SIGSTOP makes it a store that takes connections and requests but answers nothing until
  // SIGCONT.
  void Signal(int sig) { child_.Kill(sig); }
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  Child child_;
  int port_ = 0;
};

// Every row of every table of the database file, as text, tables by name and rows sorted:
// "cars|'01J...'|'Golf'|2019|NULL".
inline std::vector<std::string> Rows(const std::string& path) {
  std::vector<std::string> out;
  sqlite3* h = nullptr;
  if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(h);
    return {"cannot open " + path};
  }
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1,
                     &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  for (const std::string& t : tables) {
    std::vector<std::string> rows;
    std::string sql = "SELECT * FROM \"" + t + "\"";
    sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row = t;
      for (int i = 0; i < sqlite3_column_count(st); i++) {
        row += '|';
        switch (sqlite3_column_type(st, i)) {
          case SQLITE_NULL:
            row += "NULL";
            break;
          case SQLITE_INTEGER:
            row += std::to_string(sqlite3_column_int64(st, i));
            break;
          case SQLITE_FLOAT: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(st, i));
            row += buf;
            break;
          }
          default: {
            const void* b = sqlite3_column_blob(st, i);
            int n = sqlite3_column_bytes(st, i);
            row += "'" + std::string(static_cast<const char*>(b ? b : ""), static_cast<size_t>(n)) +
                   "'";
          }
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    std::sort(rows.begin(), rows.end());
    out.insert(out.end(), rows.begin(), rows.end());
  }
  sqlite3_close(h);
  return out;
}

inline std::string IntegrityCheck(const std::string& path) {
  sqlite3* h = nullptr;
  std::string out;
  if (sqlite3_open_v2(path.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "PRAGMA integrity_check", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!out.empty()) out += "; ";
      out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(h);
  return out;
}

}  // namespace kamvoral::backup::testing
