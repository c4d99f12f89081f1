// The cell readers of the import: dates, decimals, amounts, odometer readings, fuel quantities
// with their unit, and journal type words.
#include <cmath>

#include "features/tco/import/tankbuch.h"
#include "features/tco/import/values.h"
#include "tests/fuzz/input.h"

using namespace kamvoral::tco::import;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view cell = kamvoral::fuzz::Text(data, size);
  if (auto d = parseDate(cell)) {
    KV_FUZZ_CHECK(d->size() == 10 && (*d)[4] == '-' && (*d)[7] == '-');
    auto again = parseDate(*d);  // the normal form reads as itself
    KV_FUZZ_CHECK(again && *again == *d);
  }
  if (auto v = parseDecimal(cell)) KV_FUZZ_CHECK(std::isfinite(*v));
  if (auto v = parseAmount(cell)) KV_FUZZ_CHECK(std::isfinite(*v));
  (void)parseKm(cell);
  if (auto v = parseQuantity(cell)) KV_FUZZ_CHECK(std::isfinite(*v));
  if (auto u = unitFromCell(cell)) KV_FUZZ_CHECK(*u == "L" || *u == "kWh");
  (void)normalizeEntryType(cell);
  (void)isThousandsGrouping(cell, '.');
  return 0;
}
