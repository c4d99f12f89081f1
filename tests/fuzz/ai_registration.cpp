// The registration-document extraction of the AI service, checked and mapped onto the creation
// record of a vehicle, as the scan of a registration does.
#include "features/tco/scan/registration.h"
#include "features/tco/scan/registration_scan.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto got = tco::scan::parseRegistrationResult(fuzz::Text(data, size));
  if (!got) return 0;
  KV_FUZZ_CHECK(tco::scan::registrationHasFields(*got));
  tco::scan::validateRegistration(*got, model::Time::FromUnixSeconds(1766400000));
  (void)tco::scan::isVeteranCandidate(got->FirstRegistration, 2026);
  (void)tco::scan::scanFilledFields(*got);
  (void)tco::scan::registrationToCarRequest(*got);
  return 0;
}
