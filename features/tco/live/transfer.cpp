// The handlers that move files: the database download and restore, and the car photo.
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "features/tco/live/handlers.h"
#include "features/tco/live/restore_rows.h"
#include "features/tco/roles.h"
#include "internal/auth/auth.h"
#include "internal/auth/profiles.h"
#include "internal/base/log.h"
#include "internal/db/copy.h"
#include "internal/http/multipart.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::tco {

namespace {

constexpr std::string_view kNotFound = "404 page not found";

// The whole database is every profile's data, the session key and the password hashes: only the
// profile "default" may take it or replace it (the authentication layer lets a request act for
// "default" only with its session when it is protected), and never in the public demo. While
// any profile is protected (a password or a passkey), an open default profile would hand out
// and overwrite what that protection keeps apart, so then the default profile must be protected
// too. Needs only the head of the request.
bool MayMoveDatabase(db::DB& db, const http::Request& req, http::Response& res, bool demo_mode) {
  if (demo_mode) {
    res.Text(403, "disabled in public demo mode");
    return false;
  }
  if (auth::ActiveProfileID(req.ctx) != "default") {
    res.Text(403, "Forbidden");
    return false;
  }
  auto profiles = auth::listProfiles(db);
  if (!profiles) {
    log::Error("failed to read profiles", {{"error", profiles.error().message}});
    res.Text(500, "Internal server error");
    return false;
  }
  bool any_protected = false;
  bool default_protected = false;
  for (const model::Profile& p : *profiles) {
    any_protected = any_protected || p.Protected;
    if (p.IsDefault) default_protected = p.Protected;
  }
  if (any_protected && !default_protected) {
    res.Text(403, i18n::FromCtx(req.ctx).T("header.backup_protect_default"));
    return false;
  }
  return true;
}

// "<db path>.YYYYMMDD-HHMMSS.bak" in local time; a name already taken gets "-2", "-3", ... before
// ".bak", so a second restore within the same second keeps the first copy.
std::string MovedAsideName(const std::string& db_path, int attempt) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  return attempt <= 1 ? fmt::format("{}.{}.bak", db_path, stamp)
                      : fmt::format("{}.{}-{}.bak", db_path, stamp, attempt);
}

}  // namespace

void Handlers::DownloadBackup(http::Request& req, http::Response& res) {
  if (!MayMoveDatabase(*db_, req, res, demo_mode_)) return;
  // A snapshot through the backup API (the main file on disk may lack commits still in the
  // log), into a file without a name that the answer sends a piece at a time.
  auto snap = db::SnapshotToFile(*db_, db_path_);
  if (!snap) {
    log::Error("failed to snapshot database", {{"error", snap.error().message}});
    res.Text(500, "Failed to read database");
    return;
  }
  res.headers.Set("Content-Disposition", "attachment; filename=\"kamvoral-backup.db\"");
  res.headers.Set("Content-Description", "File Transfer");
  res.SendFile(200, "application/octet-stream", std::make_shared<http::ResponseFile>(snap->fd, snap->size));
}

void Handlers::RestoreBackup(http::Request& req, http::Response& res) {
  if (!MayMoveDatabase(*db_, req, res, demo_mode_)) return;
  auto form = http::ParseMultipart(req);
  if (!form) {
    log::Error("failed to parse multipart form", {{"error", form.error().message}});
    res.Text(400, "Invalid form data");
    return;
  }
  const http::FormPart* file = form->File("backup");
  if (file == nullptr) {
    log::Error("failed to get backup file", {{"error", "no file in the field backup"}});
    res.Text(400, "No backup file provided");
    return;
  }
  // The upload is checked and migrated in a file of its own; the live database is not touched
  // unless all of that succeeded.
  auto image = db::PrepareImage(file->data, db_path_);
  if (!image) {
    if (image.error().kind == db::kInvalidImage) {
      log::Error("invalid backup file", {{"error", image.error().message}});
      res.Text(400, "Invalid backup file: " + image.error().message);
    } else {
      log::Error("failed to write database file", {{"error", image.error().message}});
      res.Text(500, "Failed to write database file");
    }
    return;
  }

  // Every row must read as the pages read it, or the restored data would break them.
  auto unreadable = UnreadableRow((*image)->db());
  if (!unreadable) {
    log::Error("failed to read backup file", {{"error", unreadable.error().message}});
    res.Text(500, "Failed to write database file");
    return;
  }
  if (!unreadable->empty()) {
    log::Error("invalid backup file", {{"error", *unreadable}});
    res.Text(400, "Invalid backup file: " + *unreadable);
    return;
  }

  // The current database is kept beside the file under a name of its own; without that copy
  // nothing is replaced.
  std::string aside;
  Status copied = Fail("no name left");
  for (int attempt = 1; attempt <= 100; attempt++) {
    aside = MovedAsideName(db_path_, attempt);
    if (std::filesystem::exists(aside)) continue;
    copied = db::CopyToNewFile(*db_, aside);
    if (copied || std::filesystem::exists(aside) == false) break;
  }
  if (!copied) {
    log::Error("failed to backup existing database", {{"error", copied.error().message}});
    res.Text(500, "Failed to backup existing database");
    return;
  }
  // The pages of the checked copy replace those of the live database through the open
  // connection, in one step: the file, its log and its index stay the ones in use, and what is
  // written after this answer lands in the restored data.
  if (auto st = db::ReplaceWith(*db_, **image); !st) {
    log::Error("failed to write database file", {{"error", st.error().message}});
    res.Text(500, "Failed to write database file");
    return;
  }
  log::Info("database restored from backup", {{"original_backup", aside}});
  res.Send(200, "text/plain; charset=utf-8", "Database restored successfully. Please restart the server.");
}

void Handlers::AdmitRestore(http::Request& req, http::Response& res) { (void)MayMoveDatabase(*db_, req, res, demo_mode_); }

void Handlers::GetCarPhoto(http::Request& req, http::Response& res) {
  const std::string id = req.Param("id");
  const std::string variant = req.Param("variant");
  if (carRole(*db_, auth::ActiveProfileID(req.ctx), id).empty()) {
    res.Text(404, "Not found");
    return;
  }
  if (variant != "thumb" && variant != "full") {
    res.Text(404, kNotFound);
    return;
  }
  const std::string key = fmt::format("{}/{}/{}.jpg", "car-photo", queries_.ownerProfileID(id), id + "-" + variant);
  auto cancelled = req.cancel;
  auto bytes = store_.Get([cancelled] { return cancelled->Done(); }, key);
  if (!bytes || bytes->empty()) {
    res.Text(404, kNotFound);
    return;
  }
  res.headers.Set("Cache-Control", "max-age=3600, must-revalidate");
  res.Send(200, "image/jpeg", std::move(*bytes));
}

}  // namespace kamvoral::tco
