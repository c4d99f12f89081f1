/*
 * Keeps staged uploads as rows of upload_staging, addressed by profile, vehicle, batch and slot.
 * insertPlaceholders sweeps idle rows and then writes empty ones; fillStaged and setTransform both
 * go through UpdateSlot, which changes one slot and renews the whole batch in the same
 * transaction. A row counts as filled when its bytes are not empty, and the readers for a scan
 * select on that, while the listing reports it as a flag. Since created_at doubles as the time of
 * last use, the sweep needs nothing but a comparison with the cutoff.
 */
#include "features/tco/scan/staging.h"

#include <ctime>

#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/base/ulid.h"

namespace kamvoral::tco::scan {
namespace {

// Callers bind profile, vehicle and batch in this order. Only constant text is spliced into the
// statements; the values are always bound.
constexpr std::string_view kScope = "profile_id = ? AND car_id = ? AND batch_id = ?";
// Starts with a space because it is appended directly to a condition. A renewal gives all rows of
// a batch the same created_at, so id settles what slot leaves open.
constexpr std::string_view kOrder = " ORDER BY slot ASC, created_at ASC, id ASC";

// A batch in use is not idle: every row of it starts its hour again.
constexpr std::string_view kRenewBatch =
    "UPDATE upload_staging SET created_at = CURRENT_TIMESTAMP "
    "WHERE profile_id = ? AND car_id = ? AND batch_id = ?";

// Runs the update of one slot and, when it matched, renews the batch, in one transaction.
Result<bool> UpdateSlot(db::DB& db, std::string_view context, std::string_view sql,
                        std::span<const db::Arg> args, std::string_view profile_id, std::string_view car_id,
                        std::string_view batch_id) {
  auto found = db.Tx([&](db::Conn& c) -> Result<bool> {
    auto r = c.Exec(sql, args);
    if (!r) return tl::unexpected(r.error());
    // A slot that is not there is an answer, not an error. With slots 0 and 1 staged, an update of
    // slot 7 changes 0 rows, returns false and skips the renewal, so a miss does not prolong the
    // batch.
    if (r->changes <= 0) return false;
    if (auto renew = c.Exec(kRenewBatch, {profile_id, car_id, batch_id}); !renew) {
      return tl::unexpected(renew.error());
    }
    return true;
  });
  if (!found) return Wrap(context, found.error());
  return found;
}

}  // namespace

std::string StagingCutoff(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now - std::chrono::seconds(kStagingMaxIdleSeconds));
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  // Fixed width, zero padding and the order from year to second make text comparison agree with
  // time order. At 12:30:00 the cutoff is 11:30:00: a row of 11:29:59 is swept, one of exactly
  // 11:30:00 stays because the comparison is strict.
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &utc);
  return buf;
}

void sweepStaged(db::DB& db) {
  const std::string cutoff = StagingCutoff(std::chrono::system_clock::now());
  if (auto r = db.Exec("DELETE FROM upload_staging WHERE created_at < ?", {cutoff}); !r) {
    // The failure goes no further, so the opening that triggered the sweep continues; the rows
    // stay for a later sweep.
    log::Warn("staging: sweep failed", {{"error", r.error().message}});
  }
}

Status insertPlaceholders(db::DB& db, std::string_view profile_id, std::string_view car_id,
                          std::string_view batch_id, std::string_view kind,
                          const std::vector<stagedPlaceholder>& files) {
  // Runs before the transaction, so a batch that is itself past the hour loses its old rows first
  // and is then opened with fresh placeholders.
  sweepStaged(db);
  // The two flags tell afterwards which step failed: began still false means the transaction never
  // opened, inserted true means only the commit was left. Anything else is the insert's own error,
  // already wrapped.
  bool began = false;
  bool inserted = false;
  auto st = db.Tx([&](db::Conn& c) -> Status {
    began = true;
    // The check in the insert also sees rows written earlier in this loop. Slots 1, 1, 2 sent to a
    // batch that holds 0 and 1 add only slot 2; the ids made for the other two go unused.
    for (const stagedPlaceholder& f : files) {
      const std::string id = NewULID();
      // One slot, one row: a slot the batch already holds keeps its row and its upload.
      auto r = c.Exec(
          "INSERT INTO upload_staging (id, profile_id, car_id, batch_id, kind, slot, filename, content_type, "
          "page_count, bytes, thumb) "
          "SELECT ?, ?, ?, ?, ?, ?, ?, ?, 0, x'', '' WHERE NOT EXISTS ("
          "SELECT 1 FROM upload_staging WHERE profile_id = ? AND car_id = ? AND batch_id = ? AND slot = ?)",
          {id, profile_id, car_id, batch_id, kind, f.Slot, f.Filename, f.ContentType, profile_id, car_id,
           batch_id, f.Slot});
      if (!r) return Wrap("stage placeholders: insert", r.error());
    }
    inserted = true;
    return Ok();
  });
  if (st) return st;
  if (!began) return Wrap("stage placeholders: begin", st.error());
  if (inserted) return Wrap("stage placeholders: commit", st.error());
  return st;
}

Result<bool> fillStaged(db::DB& db, std::string_view profile_id, std::string_view car_id,
                        std::string_view batch_id, int64_t slot, int64_t page_count,
                        std::string_view content_type, std::string_view thumb, std::string_view bytes) {
  // Placeholders carry a page count of 0, so a filled slot is given at least 1.
  if (page_count <= 0) page_count = 1;
  const db::Arg args[] = {db::BlobView{bytes}, content_type, page_count, thumb, profile_id, car_id, batch_id, slot};
  return UpdateSlot(db, "fill staged",
                    "UPDATE upload_staging SET bytes = ?, content_type = ?, page_count = ?, thumb = ? "
                    "WHERE profile_id = ? AND car_id = ? AND batch_id = ? AND slot = ?",
                    args, profile_id, car_id, batch_id);
}

Result<bool> setTransform(db::DB& db, std::string_view profile_id, std::string_view car_id,
                          std::string_view batch_id, int64_t slot, double angle, std::string_view crop,
                          std::string_view thumb) {
  // An empty thumbnail means keep the stored one, which needs a statement that does not name the
  // column. Angle and crop have no such meaning: an empty crop overwrites the old one.
  if (thumb.empty()) {
    const db::Arg args[] = {angle, crop, profile_id, car_id, batch_id, slot};
    return UpdateSlot(db, "set transform",
                      "UPDATE upload_staging SET angle = ?, crop = ? "
                      "WHERE profile_id = ? AND car_id = ? AND batch_id = ? AND slot = ?",
                      args, profile_id, car_id, batch_id);
  }
  const db::Arg args[] = {angle, crop, thumb, profile_id, car_id, batch_id, slot};
  return UpdateSlot(db, "set transform",
                    "UPDATE upload_staging SET angle = ?, crop = ?, thumb = ? "
                    "WHERE profile_id = ? AND car_id = ? AND batch_id = ? AND slot = ?",
                    args, profile_id, car_id, batch_id);
}

Result<StagedListing> listStagedBatch(db::DB& db, std::string_view profile_id, std::string_view car_id,
                                      std::string_view batch_id) {
  // Readiness is computed in the query, so listing a batch does not load the files themselves.
  auto rows = db.Query(fmt::format("SELECT slot, filename, content_type, thumb, kind, angle, crop, "
                                   "length(bytes) > 0 FROM upload_staging WHERE {}{}",
                                   kScope, kOrder),
                       {profile_id, car_id, batch_id});
  if (!rows) return tl::unexpected(rows.error());
  StagedListing out;
  for (const db::Row& r : *rows) {
    out.Cards.push_back(stagedCard{r.Int(0), r.Text(1), r.Text(2), r.Text(3), r.Int(7) != 0, r.Real(5), r.Text(6)});
    // The last row decides. Slots already held keep their kind when a batch is opened again, so
    // slots 0 and 1 opened as "invoice" and slot 2 added as "booklet" list as "booklet".
    out.Kind = r.Text(4);
  }
  return out;
}

Result<std::vector<stagedUpload>> getStagedBatch(db::DB& db, std::string_view profile_id,
                                                 std::string_view car_id, std::string_view batch_id) {
  auto rows = db.Query(fmt::format("SELECT id, slot, filename, content_type, page_count, bytes, angle, crop "
                                   "FROM upload_staging WHERE {} AND length(bytes) > 0{}",
                                   kScope, kOrder),
                       {profile_id, car_id, batch_id});
  if (!rows) return tl::unexpected(rows.error());
  std::vector<stagedUpload> out;
  for (const db::Row& r : *rows) {
    // The column numbers follow the SELECT list and the values follow the member order of
    // stagedUpload; a change to one needs the same change in the others.
    out.push_back(stagedUpload{r.Text(0), r.Int(1), r.Text(2), r.Text(3), r.Int(4), r.Blob(5), r.Real(6), r.Text(7)});
  }
  return out;
}

StagedSlot getStagedSlot(db::DB& db, std::string_view profile_id, std::string_view car_id,
                         std::string_view batch_id, int64_t slot) {
  auto row = db.QueryRow(fmt::format("SELECT bytes, angle, crop FROM upload_staging WHERE {} AND slot = ? "
                                     "AND length(bytes) > 0{} LIMIT 1",
                                     kScope, kOrder),
                         {profile_id, car_id, batch_id, slot});
  if (!row) return {};
  // The members are in the order bytes, crop, found, angle, unlike the SELECT, hence column 2
  // before column 1.
  return StagedSlot{row->Blob(0), row->Text(2), true, row->Real(1)};
}

int64_t countStagedBatchAnyProfile(db::DB& db, std::string_view car_id, std::string_view batch_id) {
  auto row = db.QueryRow("SELECT count(*) FROM upload_staging WHERE car_id = ? AND batch_id = ?", {car_id, batch_id});
  return row ? row->Int(0) : 0;
}

Status deleteStagedBatch(db::DB& db, std::string_view profile_id, std::string_view car_id,
                         std::string_view batch_id) {
  auto r = db.Exec(fmt::format("DELETE FROM upload_staging WHERE {}", kScope), {profile_id, car_id, batch_id});
  // The number of deleted rows is not looked at, so deleting a batch without rows succeeds too.
  if (!r) return tl::unexpected(r.error());
  return Ok();
}

}  // namespace kamvoral::tco::scan
