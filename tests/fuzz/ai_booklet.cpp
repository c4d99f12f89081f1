// The service-booklet extraction of the AI service: {"records":[…]} or one bare record.
#include "features/tco/scan/booklet.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto got = tco::scan::parseBookletResult(fuzz::Text(data, size));
  if (got) KV_FUZZ_CHECK(!got->empty());
  return 0;
}
