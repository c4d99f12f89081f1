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
#include "internal/base/log.h"
#include "internal/base/log_capture.h"

extern char** environ;

namespace kamvoral::backup::testing {

// A replica in memory. Put fails while fail_puts is set, with the text of fail_message.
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
    std::lock_guard g(mu_);
    objects_[std::string(name)] = std::move(bytes);
    puts_++;
    return Ok();
  }
  Result<std::string> Get(std::stop_token, std::string_view name) override {
    std::lock_guard g(mu_);
    auto it = objects_.find(std::string(name));
    if (it == objects_.end()) return Fail("get " + std::string(name) + ": not found", "not_found");
    return it->second;
  }
  Status GetToFile(std::stop_token stop, std::string_view name, const std::string& path) override {
    auto bytes = Get(stop, name);
    if (!bytes) return tl::unexpected(bytes.error());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << *bytes;
    return f ? Ok() : Fail("write " + path);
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

 private:
  std::mutex mu_;
  std::map<std::string, std::string> objects_;
  int puts_ = 0;
};

// Forwards to a replica owned elsewhere, so a test keeps its hands on it.
class ReplicaRef final : public ReplicaClient {
 public:
  explicit ReplicaRef(ReplicaClient& r) : r_(r) {}
  Status Put(std::stop_token s, std::string_view n, const Payload& b) override {
    return r_.Put(s, n, b);
  }
  Result<std::string> Get(std::stop_token s, std::string_view n) override { return r_.Get(s, n); }
  Status GetToFile(std::stop_token s, std::string_view n, const std::string& p) override {
    return r_.GetToFile(s, n, p);
  }
  Result<std::vector<std::string>> List(std::stop_token s, std::string_view p) override {
    return r_.List(s, p);
  }

 private:
  ReplicaClient& r_;
};

using LogCapture = log::LogCapture;

// A started program with pipes to its standard input and output.
struct Child {
  pid_t pid = -1;
  int in = -1;   // write end of its standard input
  int out = -1;  // read end of its standard output

  // One line of its output, without the newline; empty at the end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  void Kill(int sig) {
    if (pid > 0) ::kill(pid, sig);
  }
  int Wait() {
    if (pid <= 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    in = out = -1;
    return status;
  }
};

inline Child Spawn(const std::vector<std::string>& args,
                   const std::vector<std::string>& extra_env = {},
                   const std::string& stderr_file = "") {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  if (!stderr_file.empty()) {
    posix_spawn_file_actions_addopen(&fa, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  std::vector<std::string> env_s;
  for (char** e = environ; *e; e++) env_s.emplace_back(*e);
  env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = args;
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  int rc = posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    c.pid = -1;
    return c;
  }
  c.in = in_pipe[1];
  c.out = out_pipe[0];
  return c;
}

// Runs a program to its end; its exit status (or -1) and its standard output.
inline std::pair<int, std::string> Run(const std::vector<std::string>& args,
                                       const std::vector<std::string>& extra_env = {},
                                       const std::string& stderr_file = "") {
  Child c = Spawn(args, extra_env, stderr_file);
  if (c.pid < 0) return {-1, ""};
  ::close(c.in);
  c.in = -1;
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(c.out, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  int status = c.Wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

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
    child_.Wait();
  }
  S3rver(const S3rver&) = delete;
  S3rver& operator=(const S3rver&) = delete;

  int Port() const { return port_; }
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
