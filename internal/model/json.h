// The JSON forms stored in the list columns of the database: `positions_json` and
// `service_items_json` of `entries` and `catalog_items` of `service_records`.
//
// Reading never fails: NULL (pass an empty text), "", "null" and text that is not valid JSON all
// read as an empty list. Inside a valid array, elements of the wrong shape are skipped and a
// value of the wrong type leaves its field at its default, so one odd line does not cost the
// others. Keys are matched without regard to letter case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/model/records.h"

namespace kamvoral::model {

// [{"description":…,"amount":…,"kind":…,"catalog_items":[…],"reason":…}, …]; kind,
// catalog_items and reason are omitted when empty.
std::string PositionsToJSON(const std::vector<EntryPosition>& positions);
std::vector<EntryPosition> PositionsFromJSON(std::string_view text);

// [{"item":…,"reason":…,"set":…,"mounted":…,"dot":…,"tread_mm":…,"notes":…}, …]; every key but
// item is omitted when empty (tread_mm when 0).
std::string ServiceItemsToJSON(const std::vector<ServiceItemTag>& tags);
std::vector<ServiceItemTag> ServiceItemsFromJSON(std::string_view text);

// A JSON array of strings, such as the catalogue keys of a booklet record. Non-string elements
// are skipped.
std::string StringListToJSON(const std::vector<std::string>& items);
std::vector<std::string> StringListFromJSON(std::string_view text);

}  // namespace kamvoral::model
