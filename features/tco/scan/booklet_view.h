// The data of the booklet review dialog: one card per extracted visit, and the dialog's initial
// signals, which the save posts back as they were edited.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/scan/booklet.h"

namespace kamvoral::tco::scan {

// One visit's card.
struct BookletRecordView {
  int Index = 0;   // 0-based place in the list; the number in the card's signal paths
  int Number = 0;  // Index + 1
  int Total = 0;
  std::string Date;
  std::int64_t PerformedKm = 0;
  std::int64_t ScheduledKm = 0;
  std::int64_t NextServiceKm = 0;
  std::string NextServiceDate;
  std::string ServiceType;
  std::vector<std::string> CatalogItems;
  std::string Vendor;
  std::string OilSpec;
  double Confidence = 0;
  std::vector<std::string> Warnings;
  int PhotoSlot = 0;      // the staged page the visit came from
  bool HasPhoto = false;  // the visit comes from a staged batch
};

struct BookletPreviewData {
  std::string CarID;
  std::vector<BookletRecordView> Records;
  long long UsageCount = 0;
  long long MonthlyCap = 0;
  std::string BatchID;  // "" for a single uploaded file
  bool StoreDefault = false;
};

// The keys of every row of the service catalogue.
const std::set<std::string, std::less<>>& catalogKeySet();
// Keeps, in each record, only the catalogue items whose key is in catalogKeySet, in their order.
void keepCatalogKeys(std::vector<ServiceRecord>& records);

// The cards of the records in their order, HasPhoto exactly when a batch id is given.
BookletPreviewData buildBookletPreviewData(std::string_view car_id, const std::vector<ServiceRecord>& records,
                                           std::string_view batch_id, long long used, long long cap,
                                           bool store_default);

// {"records":[{"date":…,"performed_km":…,"scheduled_km":…,"next_service_km":…,
// "next_service_date":…,"service_type":…,"catalog_items":"oil, brake_fluid","vendor":…,
// "oil_spec":…,"included":true,"source_slot":…},…],"batch_id":…,"ocr_store_source":…}
std::string bookletSignals(const BookletPreviewData& data);

}  // namespace kamvoral::tco::scan
