// Scanned pages kept as the source documents of the records made from them (an invoice of an
// entry, a booklet page of a service record, the registration document of a vehicle), their
// keys in the blob store, and what goes with a vehicle when it is deleted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/assets/blobstore.h"
#include "internal/db/db.h"

namespace kamvoral::tco {

// A row just written and the staged slot it was read from.
struct retainTarget {
  std::string id;
  int slot = 0;
};

// Keys of the kept documents: "invoice/<car>/<entry>.jpg", "service-record/<car>/<record>.jpg",
// "vehicle-doc/<profile>/<car>.jpg"; and of the two photo variants "car-photo/<owner>/<car>-<v>.jpg".
std::string invoiceKey(std::string_view car_id, std::string_view entry_id);
std::string serviceRecordKey(std::string_view car_id, std::string_view record_id);
std::string vehicleDocKey(std::string_view profile_id, std::string_view car_id);
std::string carPhotoKey(std::string_view owner, std::string_view car_id, std::string_view variant);

// Whether the profile keeps scanned sources by default: its setting ocr_store_source (or that of
// "default") is exactly "true". An empty profile id means "default"; a failed read means no.
bool ocrStoreSourceEnabled(std::shared_ptr<db::DB> db, std::string_view profile_id);

// The page of the staged slot as it is kept: JPEG bytes after the staged rotation and crop, or
// empty when nothing is kept (no staged page, a PDF, an image that cannot be made a JPEG).
// Logs "§21 retain: transform failed, storing original" at WARN when a JPEG is kept as staged
// because its transform failed.
std::string retainedPage(db::DB& db, std::string_view profile_id, std::string_view car_id,
                         std::string_view batch_id, int slot);

// Keeps the staged page of each target under its own key and records the key on the entry
// (invoice_asset_key) or service record (scan_asset_key). Runs after the rows are committed;
// failures only reach the log (WARN "§21 retain: store put failed", "… entry key update failed",
// "… record key update failed"). An empty batch id keeps nothing.
void retainInvoiceSources(db::DB& db, assets::Store& store, std::string_view profile_id, std::string_view car_id,
                          std::string_view batch_id, const std::vector<retainTarget>& targets);
void retainBookletSources(db::DB& db, assets::Store& store, std::string_view profile_id, std::string_view car_id,
                          std::string_view batch_id, const std::vector<retainTarget>& targets);

// Every blob that belongs to the vehicle: its registration document, the invoices of its entries,
// the pages of its service records and both variants of its photo under its owner's keys. A
// failing query is logged at WARN "§21: collect asset keys failed" and contributes no key.
std::vector<std::string> collectAssetKeys(db::DB& db, std::string_view car_id);

// Deletes the keys one after the other; a failure is logged at WARN "§21: delete car asset
// failed" and the next key follows. Called once the vehicle row is gone.
void deleteAssetsForCar(assets::Store& store, const std::vector<std::string>& keys);

}  // namespace kamvoral::tco
