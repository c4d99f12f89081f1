// The staged uploads of the intake dialog (table upload_staging). One opening of the dialog is a
// batch, chosen by the browser and scoped by the active profile and the vehicle; each file holds
// a numbered slot. Opening writes empty placeholder rows, each upload fills its slot, the editor
// stores a page's angle and crop, the dialog lists the batch, a scan reads the filled rows, and
// the rows go when the user cancels, when the vehicle is deleted, or when the sweep finds a
// batch idle for more than an hour.
//
// The scope of every operation is (profile, vehicle, batch): the same batch id under another
// profile or vehicle is another batch. The store decides nothing about access; callers have
// required a role on the vehicle. Listings are ordered by slot, then created_at, then id.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/db/db.h"

namespace kamvoral::tco::scan {

// One file announced when the batch opens.
struct stagedPlaceholder {
  int64_t Slot = 0;
  std::string Filename;
  std::string ContentType;
};

// One row as the dialog lists it; Ready once its bytes have arrived.
struct stagedCard {
  int64_t Slot = 0;
  std::string Filename;
  std::string ContentType;
  std::string Thumb;  // base64 JPEG, empty while pending or when none could be made
  bool Ready = false;
  double Angle = 0;
  std::string Crop;
};

// One filled row as a scan reads it.
struct stagedUpload {
  std::string ID;
  int64_t Slot = 0;
  std::string Filename;
  std::string ContentType;
  int64_t PageCount = 0;
  std::string Bytes;
  double Angle = 0;
  std::string Crop;
};

// The bytes, angle and crop of a filled slot; Found false (and the rest empty) otherwise.
struct StagedSlot {
  std::string Bytes;
  std::string Crop;
  bool Found = false;
  double Angle = 0;
};

// Rows idle for longer than this are swept.
inline constexpr int kStagingMaxIdleSeconds = 3600;

// Sweeps old rows, then in one transaction writes one placeholder (new ULID, page count 0, empty
// bytes and thumbnail) for each slot the batch does not hold yet: opening a batch again keeps
// its rows and their uploads. Errors "stage placeholders: begin|prepare|insert|commit: …", after
// which no placeholder of the call remains.
Status insertPlaceholders(db::DB& db, std::string_view profile_id, std::string_view car_id,
                          std::string_view batch_id, std::string_view kind,
                          const std::vector<stagedPlaceholder>& files);

// Fills the slot's row: bytes, content type, page count (0 or below stored as 1) and thumbnail.
// Found is false when the batch holds no such slot; nothing is written then. Every row of the
// batch counts as used now (created_at renewed), so the sweep spares a batch still in use.
// Error "fill staged: …".
Result<bool> fillStaged(db::DB& db, std::string_view profile_id, std::string_view car_id,
                        std::string_view batch_id, int64_t slot, int64_t page_count,
                        std::string_view content_type, std::string_view thumb, std::string_view bytes);

// Stores the slot's angle and crop, and the thumbnail when it is not empty (else the old one
// stays); the row need not be filled. Renews created_at of the batch as fillStaged does. Error
// "set transform: …".
Result<bool> setTransform(db::DB& db, std::string_view profile_id, std::string_view car_id,
                          std::string_view batch_id, int64_t slot, double angle, std::string_view crop,
                          std::string_view thumb);

struct StagedListing {
  std::string Kind;  // the batch's kind, empty for a batch without rows
  std::vector<stagedCard> Cards;
};

// Every row of the batch, placeholders included.
Result<StagedListing> listStagedBatch(db::DB& db, std::string_view profile_id, std::string_view car_id,
                                      std::string_view batch_id);

// The filled rows of the batch with their bytes.
Result<std::vector<stagedUpload>> getStagedBatch(db::DB& db, std::string_view profile_id,
                                                 std::string_view car_id, std::string_view batch_id);

// The filled row of one slot. Any failure, a missing or empty row included, is not found.
StagedSlot getStagedSlot(db::DB& db, std::string_view profile_id, std::string_view car_id,
                         std::string_view batch_id, int64_t slot);

// The rows of the vehicle's batch over all profiles, for a diagnostic log line; 0 on failure.
int64_t countStagedBatchAnyProfile(db::DB& db, std::string_view car_id, std::string_view batch_id);

Status deleteStagedBatch(db::DB& db, std::string_view profile_id, std::string_view car_id,
                         std::string_view batch_id);

// Deletes every row whose created_at (UTC text "YYYY-MM-DD HH:MM:SS") lies more than an hour
// back. A failure is logged at WARN "staging: sweep failed".
void sweepStaged(db::DB& db);

// The sweep's cutoff for a moment: one hour before it, as UTC text "YYYY-MM-DD HH:MM:SS".
std::string StagingCutoff(std::chrono::system_clock::time_point now);

}  // namespace kamvoral::tco::scan
