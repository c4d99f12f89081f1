/*
 * Keeps objects as rows of car_assets, with one statement per operation run under a connection
 * lock. Put and Delete wrap a failure with the quoted key, while Get passes it on bare so that
 * callers can still recognise the no-rows error.
 */
#include "internal/assets/blobstore.h"

#include <fmt/format.h>

#include "internal/settings/quote.h"

namespace kamvoral::assets {
namespace {

// Turns an empty check into null. The pointer refers to the caller's function and is valid only
// while that lives.
const db::Interrupt* OrNull(const db::Interrupt& fn) { return fn ? &fn : nullptr; }

}  // namespace

Status BlobStore::Put(const db::Interrupt& cancelled, std::string_view key, std::string_view bytes,
                      std::string_view content_type) {
  if (content_type.empty()) content_type = "image/jpeg";
  auto lock = db_->Acquire(OrNull(cancelled));
  // A conflict on the key rewrites the existing row, which also renews created_at.
  auto r = lock->Exec(
      "INSERT INTO car_assets (key, data, content_type) VALUES (?, ?, ?) "
      "ON CONFLICT (key) DO UPDATE SET data = excluded.data, "
      "content_type = excluded.content_type, created_at = CURRENT_TIMESTAMP",
      {key, db::BlobView{bytes}, content_type});
  if (!r) return Wrap(fmt::format("assets: put {}", settings::Quote(key)), r.error());
  return Ok();
}

Result<std::string> BlobStore::Get(const db::Interrupt& cancelled, std::string_view key) {
  // A read-only connection: a photo or a scan is shown while an import is being written.
  auto lock = db_->AcquireRead(OrNull(cancelled));
  auto row = lock->QueryRow("SELECT data FROM car_assets WHERE key = ?", {key});
  if (!row) return tl::unexpected(row.error());
  return row->Blob(0);
}

Status BlobStore::Delete(const db::Interrupt& cancelled, std::string_view key) {
  auto lock = db_->Acquire(OrNull(cancelled));
  // Matching no row is still a successful statement, so a missing key ends in Ok.
  auto r = lock->Exec("DELETE FROM car_assets WHERE key = ?", {key});
  if (!r) return Wrap(fmt::format("assets: delete {}", settings::Quote(key)), r.error());
  return Ok();
}

std::string BlobStore::URL(std::string_view) const { return {}; }

}  // namespace kamvoral::assets
