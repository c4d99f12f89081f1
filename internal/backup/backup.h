// Continuous backup of the database to S3-compatible object storage. When the settings of the
// profile "default" name a bucket, replication is attached at start-up (its first sync has
// stored a snapshot before the server listens), ships what changed every second, and is detached
// by the clean-up step. Settings changed while the program runs take effect at the next start.
//
//   auto detach = backup::StartLocalBackup(root, db, cfg.DBPath);  // std::optional<Detach>
//   ...
//   if (detach) if (auto st = (*detach)(std::stop_token{}); !st) log::Warn(...);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/backup/replica.h"
#include "internal/backup/replicator.h"
#include "internal/base/result.h"
#include "internal/db/db.h"

namespace kamvoral::backup {

// The prefix inside the bucket under which the replica lives.
inline constexpr std::string_view kReplicaPath = "kamvoral-local";

// The backup side's own configuration, from the settings of "default".
struct Config {
  std::string Bucket;
  std::string Endpoint;
  std::string Region;
  std::string AccessKeyID;
  std::string SecretAccessKey;
  bool ForcePathStyle = false;
};

// Reads backup_bucket, backup_endpoint, backup_region, backup_access_key_id,
// backup_secret_access_key and backup_force_path_style of "default"; a read error counts as
// the empty text, and path style is on only for the exact text "true".
Config ReadConfig(std::shared_ptr<db::DB> db);

// Stops following the database: ships what is left and hands checkpoints back to SQLite.
using Detach = std::function<Status(std::stop_token)>;

// Makes the replica client for a path inside the bucket.
using ClientFactory = std::function<Result<std::unique_ptr<ReplicaClient>>(std::string_view path)>;

class Manager {
 public:
  // newClient is NewS3Client unless given.
  Manager(std::shared_ptr<db::DB> db, Config cfg, ClientFactory newClient = nullptr,
          ReplicatorOptions opts = {});

  bool Enabled() const { return enabled_; }
  const Config& Cfg() const { return cfg_; }

  // The S3 client for path, configured from the settings.
  Result<std::unique_ptr<ReplicaClient>> NewS3Client(std::string_view path) const;

  // Follows the database at db_path into the replica at replica_path, after a first sync with
  // ctx. Not enabled: a detach step that does nothing. Errors: "attach replication for %s: ..."
  // and "initial sync for %s: ..." with the replica path.
  Result<Detach> Attach(std::stop_token ctx, std::string_view replica_path,
                        const std::string& db_path);

 private:
  std::shared_ptr<db::DB> db_;
  Config cfg_;
  bool enabled_;
  ClientFactory newClient_;
  ReplicatorOptions opts_;
};

// Reads the settings and, with a bucket set, attaches replication of the database at db_path
// under kReplicaPath. No bucket: none, and nothing is logged. Attach failures are logged
// (WARN "backup: attach replication failed") and give none; the program runs on without.
std::optional<Detach> StartLocalBackup(std::stop_token ctx, std::shared_ptr<db::DB> db,
                                       const std::string& db_path);

}  // namespace kamvoral::backup
