// The table reader and the two row mappers: whatever the text, reading it either
// fails with a "parse CSV: " error or the refusal of a table past its bounds, or gives records
// within those bounds that both mappers take without fault, and every row they reject is
// reported with its number.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "features/tco/import/csv.h"
#include "features/tco/import/journal.h"
#include "features/tco/import/tankbuch.h"
#include "tests/fuzz/input.h"

using namespace kamvoral::tco::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kamvoral::fuzz::Text(data, size);
  auto records = ParseCSV(text);
  if (!records) {
    KV_FUZZ_CHECK(IsTableTooLarge(records.error()) || records.error().message.rfind("parse CSV: ", 0) == 0);
    return 0;
  }
  KV_FUZZ_CHECK(records->size() <= kMaxTableRecords);
  for (const auto& r : *records) KV_FUZZ_CHECK(!r.empty() && r.size() <= kMaxTableColumns);
  if (records->empty()) return 0;

  // Mappings from the header, by position, and one whose columns come from the input's first
  // bytes (negative and beyond the records included).
  const auto& header = records->front();
  const auto n = static_cast<int>(header.size());
  const auto byte = [&](std::size_t i) { return i < size ? static_cast<int>(data[i]) - 8 : -1; };
  const ColumnMapping journal_maps[] = {AutoDetectColumns(header), positionalMapping(n),
                                        {byte(0), byte(1), byte(2), byte(3), byte(4)}};
  for (const ColumnMapping& m : journal_maps) {
    for (bool has_header : {false, true}) {
      auto got = MapAndValidate(*records, m, has_header);
      KV_FUZZ_CHECK(got.Rows.size() + got.Errors.size() <= records->size());
      for (const auto& e : got.Errors) KV_FUZZ_CHECK(e.rfind("Zeile ", 0) == 0);
      for (const auto& row : got.Rows) KV_FUZZ_CHECK(row.Date.size() == 10 && !row.Description.empty());
    }
  }

  TankbuchColumnMapping fuel = autoDetectTankbuchHeuristic(*records);
  for (int pass = 0; pass < 2; ++pass) {
    auto got = MapAndValidateTankbuch(*records, fuel);
    KV_FUZZ_CHECK(got.Rows.size() + got.Messages.size() <= records->size());
    for (const auto& e : got.Messages) KV_FUZZ_CHECK(e.rfind("Zeile ", 0) == 0);
    for (const auto& row : got.Rows) KV_FUZZ_CHECK(row.Quantity > 0 && row.Date.size() == 10);
    fuel.DateCol = byte(5);
    fuel.QuantityCol = byte(6);
    fuel.AmountCol = byte(7);
    fuel.PricePerUnitCol = byte(8);
    fuel.OdometerCol = byte(9);
    fuel.DistanceCol = byte(10);
    fuel.HasHeader = !fuel.HasHeader;
  }
  return 0;
}
