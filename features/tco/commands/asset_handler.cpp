/*
 * Turns staged scan pages into stored JPEGs tied to the rows read from them, and gathers and
 * deletes the blobs of a vehicle. Both retain entry points run one shared loop that gets a page
 * from retainedPage, puts it into the store and then writes its key to the row. Keys are built
 * from ids, so keeping a page again for the same row uses the same key. For a deletion the keys
 * must be collected while the vehicle's rows still exist, since they are read from those rows, and
 * then passed to deleteAssetsForCar. Failures of the store and of the collecting queries are
 * logged and do not stop the remaining work.
 */
#include "features/tco/commands/asset_handler.h"

#include <algorithm>

#include <fmt/format.h>

#include "features/tco/commands/commands.h"
#include "features/tco/scan/media.h"
#include "features/tco/scan/staging.h"
#include "features/tco/scan/transform.h"
#include "internal/base/log.h"
#include "internal/settings/settings.h"

namespace kamvoral::tco {

namespace {

constexpr int kRetainQuality = 92;

// The size is checked first so that a shorter input is not indexed past its end. The casts matter
// where char is signed: 0xFF would otherwise compare as -1 and never match.
bool IsJPEG(std::string_view b) {
  return b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF && static_cast<unsigned char>(b[1]) == 0xD8 &&
         static_cast<unsigned char>(b[2]) == 0xFF;
}

// PNG, WebP or HEIC bytes handed back untransformed become a JPEG of the retention quality.
Result<std::string> AsJPEG(std::string_view bytes) {
  // A JPEG goes back byte for byte, without a decode, so it loses no quality to a second
  // compression.
  if (IsJPEG(bytes)) return std::string(bytes);
  auto img = scan::decodeImageBytes(bytes);
  if (!img) return Wrap("decode", img.error());
  return scan::EncodeJPEG(*img, kRetainQuality);
}

void RetainSources(db::DB& db, assets::Store& store, std::string_view profile_id, std::string_view car_id,
                   std::string_view batch_id, const std::vector<retainTarget>& targets, bool invoices) {
  if (batch_id.empty()) return;
  // Rows taken from one staged page share it: each page is read and turned once, however many
  // rows point at it, and only one is held at a time.
  std::vector<const retainTarget*> by_slot;
  for (const retainTarget& t : targets) by_slot.push_back(&t);
  // Sorting brings equal slots together, which the comparison with the previous target below
  // relies on. The pointers refer into targets, which stays unchanged during the loop.
  std::stable_sort(by_slot.begin(), by_slot.end(), [](auto* a, auto* b) { return a->slot < b->slot; });
  std::string page;
  for (size_t i = 0; i < by_slot.size(); i++) {
    const retainTarget& t = *by_slot[i];
    // Slots 2, 0, 2 sort to 0, 2, 2: pages are loaded at i = 0 and i = 1, and i = 2 reuses the
    // last one. An empty result is reused as well, so a page that is not kept is not tried again
    // for its other rows.
    if (i == 0 || t.slot != by_slot[i - 1]->slot) page = retainedPage(db, profile_id, car_id, batch_id, t.slot);
    if (page.empty()) continue;
    const std::string key = invoices ? invoiceKey(car_id, t.id) : serviceRecordKey(car_id, t.id);
    // The blob goes in before the key is written, so a failed put leaves the row's key column as
    // it was.
    if (auto st = store.Put({}, key, page, "image/jpeg"); !st) {
      log::Warn("§21 retain: store put failed", {{"error", st.error().message}, {"key", key}});
      continue;
    }
    auto up = invoices ? db.Exec("UPDATE entries SET invoice_asset_key = ? WHERE id = ?", {key, t.id})
                       : db.Exec("UPDATE service_records SET scan_asset_key = ? WHERE id = ?", {key, t.id});
    if (!up) {
      if (invoices) {
        log::Warn("§21 retain: entry key update failed", {{"error", up.error().message}, {"entry", t.id}});
      } else {
        log::Warn("§21 retain: record key update failed", {{"error", up.error().message}, {"record", t.id}});
      }
    }
  }
}

// The statement must take the vehicle id as its one parameter and select the key as its first
// column. Keys are appended, so those of earlier queries stay in out.
void CollectKeys(db::DB& db, std::string_view sql, std::string_view car_id, std::vector<std::string>& out) {
  auto rows = db.Query(sql, {car_id});
  if (!rows) {
    log::Warn("§21: collect asset keys failed", {{"error", rows.error().message}});
    return;
  }
  for (const db::Row& r : *rows) {
    if (!r.IsNull(0) && !r.Text(0).empty()) out.push_back(r.Text(0));
  }
}

}  // namespace

std::string invoiceKey(std::string_view car_id, std::string_view entry_id) {
  return fmt::format("{}/{}/{}.jpg", "invoice", car_id, entry_id);
}
std::string serviceRecordKey(std::string_view car_id, std::string_view record_id) {
  return fmt::format("{}/{}/{}.jpg", "service-record", car_id, record_id);
}
std::string vehicleDocKey(std::string_view profile_id, std::string_view car_id) {
  return fmt::format("{}/{}/{}.jpg", "vehicle-doc", profile_id, car_id);
}
std::string carPhotoKey(std::string_view owner, std::string_view car_id, std::string_view variant) {
  return fmt::format("{}/{}/{}-{}.jpg", "car-photo", owner, car_id, variant);
}

bool ocrStoreSourceEnabled(std::shared_ptr<db::DB> db, std::string_view profile_id) {
  settings::Store s(std::move(db), profile_id.empty() ? "default" : profile_id);
  auto v = s.Get("ocr_store_source");
  return v && *v == "true";
}

std::string retainedPage(db::DB& db, std::string_view profile_id, std::string_view car_id,
                         std::string_view batch_id, int slot) {
  const scan::StagedSlot staged = scan::getStagedSlot(db, profile_id, car_id, batch_id, slot);
  if (!staged.Found || staged.Bytes.empty() || scan::IsPDFBytes(staged.Bytes)) return {};
  auto out = scan::applyTransform(staged.Bytes, staged.Crop, staged.Angle);
  if (!out) {
    log::Warn("§21 retain: transform failed, storing original",
              {{"error", out.error().message}, {"car", car_id}, {"slot", slot}});
    // The original is kept as a JPEG; a page that cannot be read as an image is not kept.
    auto original = AsJPEG(staged.Bytes);
    return original ? *original : std::string();
  }
  auto jpeg = AsJPEG(*out);
  return jpeg ? *jpeg : std::string();
}

void retainInvoiceSources(db::DB& db, assets::Store& store, std::string_view profile_id, std::string_view car_id,
                          std::string_view batch_id, const std::vector<retainTarget>& targets) {
  RetainSources(db, store, profile_id, car_id, batch_id, targets, true);
}

void retainBookletSources(db::DB& db, assets::Store& store, std::string_view profile_id, std::string_view car_id,
                          std::string_view batch_id, const std::vector<retainTarget>& targets) {
  RetainSources(db, store, profile_id, car_id, batch_id, targets, false);
}

std::vector<std::string> collectAssetKeys(db::DB& db, std::string_view car_id) {
  std::vector<std::string> keys;
  CollectKeys(db, "SELECT scan_asset_key FROM cars WHERE id = ?", car_id, keys);
  CollectKeys(db, "SELECT invoice_asset_key FROM entries WHERE car_id = ?", car_id, keys);
  CollectKeys(db, "SELECT scan_asset_key FROM service_records WHERE car_id = ?", car_id, keys);
  // A NULL and an empty owner both end as 'default', so such a vehicle "c1" yields
  // "car-photo/default/c1-thumb.jpg".
  auto owner = db.QueryRow("SELECT COALESCE(NULLIF(owner_profile_id, ''), 'default') FROM cars WHERE id = ?", {car_id});
  if (owner) {
    // Both variants are listed whether or not a photo was ever stored.
    for (const char* variant : {"thumb", "full"}) keys.push_back(carPhotoKey(owner->Text(0), car_id, variant));
  } else if (!db::IsNoRows(owner.error())) {
    log::Warn("§21: collect asset keys failed", {{"error", owner.error().message}});
  }
  return keys;
}

void deleteAssetsForCar(assets::Store& store, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    if (auto st = store.Delete({}, key); !st) {
      log::Warn("§21: delete car asset failed", {{"key", key}, {"error", st.error().message}});
    }
  }
}

}  // namespace kamvoral::tco
