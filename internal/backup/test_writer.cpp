// Test program: attaches replication to the database given (its settings name the bucket), then
// commits one row of "notes" after another and reports each on standard output
// ("committed 17") until it is killed.
#include <chrono>
#include <cstdio>
#include <stop_token>
#include <string>
#include <thread>

#include "internal/backup/backup.h"
#include "internal/base/log.h"
#include "internal/db/db.h"

using namespace kamvoral;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: backup_test_writer DB_PATH\n");
    return 2;
  }
  log::SetOutputFd(2);
  auto db = db::Open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().message.c_str());
    return 1;
  }
  std::stop_source root;
  auto detach = backup::StartLocalBackup(root.get_token(), *db, argv[1]);
  if (!detach) return 3;
  std::printf("attached\n");
  std::fflush(stdout);
  for (int i = 1;; i++) {
    auto r =
        (*db)->Exec("INSERT INTO notes (id, body) VALUES (?, ?)", {i, "row " + std::to_string(i)});
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message.c_str());
      return 1;
    }
    std::printf("committed %d\n", i);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
