// The invoice extraction of the AI service: {"invoices":[…]} or one bare invoice.
#include "features/tco/scan/doc_client.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto got = tco::scan::parseExtractionResult(fuzz::Text(data, size));
  if (got) KV_FUZZ_CHECK(!got->empty());
  return 0;
}
