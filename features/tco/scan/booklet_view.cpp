/*
 * Turns validated booklet visits into what the review dialog shows and edits. Records are first
 * reduced to known catalogue keys, then copied into one card each, and the cards are finally
 * written out as the dialog's starting signals in JSON. The list order is carried through
 * unchanged, so a card's index matches its place in the signals.
 */
#include "features/tco/scan/booklet_view.h"

#include <algorithm>

#include "internal/json/writer.h"
#include "internal/model/catalog.h"

namespace kamvoral::tco::scan {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. C++ guarantees that the static is initialised once even if threads call this together.
const std::set<std::string, std::less<>>& catalogKeySet() {
  static const std::set<std::string, std::less<>> keys = [] {
    std::set<std::string, std::less<>> out;
    for (const model::CatalogItem& item : model::Catalog()) out.insert(std::string(item.Key));
    return out;
  }();
  return keys;
}

void keepCatalogKeys(std::vector<ServiceRecord>& records) {
  const auto& keys = catalogKeySet();
  for (ServiceRecord& r : records) {
    // Only the unknown keys go. A visit left with none keeps its place in the list, and repeated
    // known keys are not merged.
    std::erase_if(r.CatalogItems, [&](const std::string& k) { return !keys.contains(k); });
  }
}

BookletPreviewData buildBookletPreviewData(std::string_view car_id, const std::vector<ServiceRecord>& records,
                                           std::string_view batch_id, long long used, long long cap,
                                           bool store_default) {
  BookletPreviewData d{.CarID = std::string(car_id),
                       .UsageCount = used,
                       .MonthlyCap = cap,
                       .BatchID = std::string(batch_id),
                       .StoreDefault = store_default};
  const int n = static_cast<int>(records.size());
  // Index and Number come from the list position, so the records must already be in their final
  // order.
  for (int i = 0; i < n; ++i) {
    const ServiceRecord& r = records[static_cast<size_t>(i)];
    d.Records.push_back(BookletRecordView{.Index = i,
                                          .Number = i + 1,
                                          .Total = n,
                                          .Date = r.Date,
                                          .PerformedKm = r.PerformedKm.Value,
                                          .ScheduledKm = r.ScheduledKm.Value,
                                          .NextServiceKm = r.NextServiceKm.Value,
                                          .NextServiceDate = r.NextServiceDate,
                                          .ServiceType = r.ServiceType,
                                          .CatalogItems = r.CatalogItems,
                                          .Vendor = r.Vendor,
                                          .OilSpec = r.OilSpec,
                                          .Confidence = r.Confidence,
                                          .Warnings = r.Warnings,
                                          .PhotoSlot = r.SourceSlot,
                                          .HasPhoto = !batch_id.empty()});
  }
  return d;
}

// Confidence and warnings are left out, as they are shown on the cards and are not among the
// edited values.
std::string bookletSignals(const BookletPreviewData& data) {
  json::Writer w;
  w.BeginObject().Key("records").BeginArray();
  for (const BookletRecordView& r : data.Records) {
    std::string items;
    // The separator is added once items has text, so oil and brake_fluid give "oil, brake_fluid"
    // and an empty list gives "".
    for (const std::string& key : r.CatalogItems) items += (items.empty() ? "" : ", ") + key;
    w.BeginObject().Field("date", r.Date).Field("performed_km", r.PerformedKm).Field("scheduled_km", r.ScheduledKm);
    w.Field("next_service_km", r.NextServiceKm).Field("next_service_date", r.NextServiceDate);
    w.Field("service_type", r.ServiceType).Field("catalog_items", items).Field("vendor", r.Vendor);
    // Each visit starts as included, even one with warnings; leaving it out is up to the user.
    w.Field("oil_spec", r.OilSpec).Field("included", true).Field("source_slot", r.PhotoSlot).EndObject();
  }
  w.EndArray().Field("batch_id", data.BatchID).Field("ocr_store_source", data.StoreDefault).EndObject();
  return w.Str();
}

}  // namespace kamvoral::tco::scan
