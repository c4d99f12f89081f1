/*
 * Connects the stored backup settings to a running replicator. StartLocalBackup reads the
 * configuration, builds a short-lived Manager and asks it to attach, which creates a client, opens
 * the replicator, runs a first sync and then starts the background work. The returned Detach is
 * what keeps the replicator alive and later closes it, so the caller must hold on to it and call
 * it to ship the last changes.
 */
#include "internal/backup/backup.h"

#include <fmt/format.h>

#include "internal/backup/s3.h"
#include "internal/base/log.h"
#include "internal/settings/settings.h"

namespace kamvoral::backup {

Config ReadConfig(std::shared_ptr<db::DB> db) {
  settings::Store store(std::move(db), "default");
  auto get = [&](std::string_view key) {
    auto v = store.Get(key);
    return v ? *v : std::string();
  };
  Config c;
  c.Bucket = get("backup_bucket");
  c.Endpoint = get("backup_endpoint");
  c.Region = get("backup_region");
  c.AccessKeyID = get("backup_access_key_id");
  c.SecretAccessKey = get("backup_secret_access_key");
  c.ForcePathStyle = get("backup_force_path_style") == "true";
  return c;
}

namespace {

Result<std::unique_ptr<ReplicaClient>> S3ClientFor(const Config& cfg, std::string_view path) {
  S3Config s3;
  s3.bucket = cfg.Bucket;
  s3.endpoint = cfg.Endpoint;
  s3.region = cfg.Region;
  s3.access_key_id = cfg.AccessKeyID;
  s3.secret_access_key = cfg.SecretAccessKey;
  s3.force_path_style = cfg.ForcePathStyle;
  auto client = S3Client::New(s3, std::string(path));
  if (!client) return tl::unexpected(client.error());
  return std::unique_ptr<ReplicaClient>(std::move(*client));
}

}  // namespace

Manager::Manager(std::shared_ptr<db::DB> db, Config cfg, ClientFactory newClient,
                 ReplicatorOptions opts)
    : db_(std::move(db)),
      cfg_(std::move(cfg)),
      enabled_(!cfg_.Bucket.empty()),
      newClient_(std::move(newClient)),
      opts_(opts) {
  // The default factory holds its own copy of the configuration and not a pointer to the Manager,
  // so it stays valid independently of it.
  if (!newClient_) {
    newClient_ = [cfg = cfg_](std::string_view path) { return S3ClientFor(cfg, path); };
  }
}

Result<std::unique_ptr<ReplicaClient>> Manager::NewS3Client(std::string_view path) const {
  return S3ClientFor(cfg_, path);
}

Result<Detach> Manager::Attach(std::stop_token ctx, std::string_view replica_path,
                               const std::string& db_path) {
  if (!enabled_) return Detach([](std::stop_token) { return Ok(); });
  auto client = newClient_(replica_path);
  if (!client) {
    return Wrap(fmt::format("attach replication for {}", replica_path), client.error());
  }
  auto r = std::make_shared<Replicator>(db_, db_path, std::move(*client), opts_);
  // Open must succeed before Sync, which refuses to run otherwise. On failure of either, Close
  // without shipping gives automatic checkpoints back to SQLite where Open had turned them off.
  if (auto st = r->Open(); !st) {
    (void)r->Close(ctx, false);
    return Wrap(fmt::format("attach replication for {}", replica_path), st.error());
  }
  if (auto st = r->Sync(ctx); !st) {
    (void)r->Close(ctx, false);
    return Wrap(fmt::format("initial sync for {}", replica_path), st.error());
  }
  // Started only after the first sync, so the worker never runs for a replica whose attach failed.
  r->Start(ctx);
  // The lambda shares ownership of the replicator, which therefore outlives the Manager. Dropping
  // the last copy uncalled runs the destructor, which closes without shipping.
  return Detach([r](std::stop_token stop) { return r->Close(stop, true); });
}

std::optional<Detach> StartLocalBackup(std::stop_token ctx, std::shared_ptr<db::DB> db,
                                       const std::string& db_path) {
  Manager m(db, ReadConfig(db));
  if (!m.Enabled()) return std::nullopt;
  auto detach = m.Attach(ctx, kReplicaPath, db_path);
  if (!detach) {
    log::Warn("backup: attach replication failed", {{"error", detach.error().message}});
    return std::nullopt;
  }
  log::Info("backup: replicating local database to S3", {{"bucket", m.Cfg().Bucket}});
  return *detach;
}

}  // namespace kamvoral::backup
