// kamvoral-restore: rebuilds a database file from the replica that backup replication keeps in
// an S3-compatible bucket. The secret access key comes from the environment
// (KAMVORAL_BACKUP_SECRET_ACCESS_KEY), never from the command line, where other users of the
// machine could read it.
//
// Exit status: 0 when the whole generation was restored; 1 when nothing was written (bad
// credentials, an unreachable store, a damaged object, a failed integrity check, an output path
// taken at the start or by a file that appeared there meanwhile, a scratch file already there,
// each left as it was); 2 for wrong
// flags; 3 when a segment is missing, and the output holds the changes before it; 128 plus the
// signal's number after SIGINT or SIGTERM, with nothing written.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "internal/backup/backup.h"
#include "internal/backup/restore.h"
#include "internal/backup/s3.h"
#include "internal/base/signals.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitIncomplete = 3;

constexpr const char* kUsage =
    "usage: kamvoral-restore -bucket NAME -o OUT.db [-endpoint URL] [-region REGION]\n"
    "                        [-access-key-id ID] [-force-path-style]\n"
    "\n"
    "Rebuilds the database replicated under kamvoral-local/ in the bucket into OUT.db, which\n"
    "must not exist yet. The secret access key is read from KAMVORAL_BACKUP_SECRET_ACCESS_KEY.\n"
    "\n"
    "Exit status: 0 restored whole; 1 nothing written; 2 wrong flags; 3 a segment is missing,\n"
    "and OUT.db holds the changes before it; 130 or 143 interrupted, nothing written.\n";

struct Options {
  kamvoral::backup::S3Config s3;
  std::string out;
};

// Flags with one or two dashes, as "-name value" or "-name=value".
int Parse(int argc, char** argv, Options& o) {
  std::map<std::string_view, std::string*> values = {
      {"bucket", &o.s3.bucket},
      {"endpoint", &o.s3.endpoint},
      {"region", &o.s3.region},
      {"access-key-id", &o.s3.access_key_id},
      {"o", &o.out},
  };
  for (int i = 1; i < argc; i++) {
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-') {
      std::fprintf(stderr, "kamvoral-restore: unexpected argument %s\n%s", argv[i], kUsage);
      return 2;
    }
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    std::string_view name = arg.substr(0, arg.find('='));
    std::optional<std::string> inline_value;
    if (name.size() < arg.size()) inline_value = std::string(arg.substr(name.size() + 1));
    if (name == "h" || name == "help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (name == "force-path-style") {
      if (inline_value && *inline_value != "true" && *inline_value != "false") {
        std::fprintf(stderr, "kamvoral-restore: -force-path-style takes true or false\n");
        return 2;
      }
      o.s3.force_path_style = !inline_value || *inline_value == "true";
      continue;
    }
    auto it = values.find(name);
    if (it == values.end()) {
      std::fprintf(stderr, "kamvoral-restore: unknown flag -%.*s\n%s",
                   static_cast<int>(name.size()), name.data(), kUsage);
      return 2;
    }
    if (inline_value) {
      *it->second = *inline_value;
    } else if (i + 1 < argc) {
      *it->second = argv[++i];
    } else {
      std::fprintf(stderr, "kamvoral-restore: flag -%.*s needs a value\n",
                   static_cast<int>(name.size()), name.data());
      return 2;
    }
  }
  if (o.s3.bucket.empty() || o.out.empty()) {
    std::fprintf(stderr, "kamvoral-restore: -bucket and -o are required\n%s", kUsage);
    return 2;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  kamvoral::signals::BlockStopSignals();

  Options o;
  if (int rc = Parse(argc, argv, o); rc >= 0) return rc;
  if (const char* secret = std::getenv("KAMVORAL_BACKUP_SECRET_ACCESS_KEY")) {
    o.s3.secret_access_key = secret;
  }
  auto client = kamvoral::backup::S3Client::New(o.s3, std::string(kamvoral::backup::kReplicaPath));
  if (!client) {
    std::fprintf(stderr, "kamvoral-restore: %s\n", client.error().message.c_str());
    return kExitFailed;
  }
  std::stop_source stop;
  std::atomic<int> signal_taken{0};
  // SIGINT and SIGTERM stop the restore, which then removes its scratch file.
  kamvoral::signals::StopWatch signals([&](int sig) {
    signal_taken = sig;
    stop.request_stop();
  });
  auto report = kamvoral::backup::RestoreDatabase(stop.get_token(), **client, o.out);
  signals.End();
  if (!report) {
    if (int sig = signal_taken.load(); sig != 0) {
      std::fprintf(stderr, "kamvoral-restore: interrupted by %s; %s was not written\n",
                   sig == SIGINT ? "SIGINT" : "SIGTERM", o.out.c_str());
      return 128 + sig;
    }
    std::fprintf(stderr, "kamvoral-restore: %s\n", report.error().message.c_str());
    return kExitFailed;
  }
  if (report->missing_segment) {
    std::fprintf(stderr, "kamvoral-restore: %s\n",
                 kamvoral::backup::MissingSegmentMessage(*report, o.out).c_str());
    std::fputs(fmt::format("restored part of generation {} ({} segments, {} frames) into {}\n",
                           report->generation, report->segments, report->frames, o.out)
                   .c_str(),
               stdout);
    return kExitIncomplete;
  }
  std::fputs(fmt::format("restored generation {} ({} segments, {} frames) into {}\n",
                         report->generation, report->segments, report->frames, o.out)
                 .c_str(),
             stdout);
  return 0;
}
