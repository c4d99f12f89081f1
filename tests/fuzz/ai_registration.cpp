// The registration-document extraction of the AI service.
#include "features/tco/scan/registration.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto got = tco::scan::parseRegistrationResult(fuzz::Text(data, size));
  if (got) KV_FUZZ_CHECK(tco::scan::registrationHasFields(*got));
  return 0;
}
