// Column mappings as the AI service answers them and as the browser sends them back, applied to
// a table: line 1 is the JSON of a journal mapping, line 2 of a fuel-log mapping, the rest the
// pasted table.
#include "features/tco/import/csv.h"
#include "features/tco/import/detect.h"
#include "features/tco/import/journal.h"
#include "features/tco/import/tankbuch.h"
#include "internal/json/decode.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;
using namespace kamvoral::tco::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto f = fuzz::Fields(fuzz::Text(data, size), 3);
  auto records = ParseCSV(fuzz::Field(f, 2));

  ColumnMapping journal;
  if (json::DecodeText(fuzz::Field(f, 0), journal) && records && !records->empty()) {
    for (bool has_header : {false, true}) {
      auto got = MapAndValidate(*records, journal, has_header);
      KV_FUZZ_CHECK(got.Rows.size() + got.Errors.size() <= records->size());
    }
    (void)ColumnMappingJSON(journal);
  }

  TankbuchColumnMapping fuel = TankbuchColumnMapping::Unassigned();
  if (json::DecodeText(fuzz::Field(f, 1), fuel)) {
    normalizeTankbuchMapping(fuel);
    if (records && !records->empty()) {
      if (fuel.HasHeader) demoteAmountIfUnitPrice(fuel, records->front());
      auto got = MapAndValidateTankbuch(*records, fuel);
      KV_FUZZ_CHECK(got.Rows.size() + got.Messages.size() <= records->size());
      for (const auto& row : got.Rows) KV_FUZZ_CHECK(row.Date.size() == 10);
      (void)sampleTable(*records, 5);
    }
    (void)TankbuchMappingJSON(fuel);
  }
  return 0;
}
