// The mailbox of a recipient or sender address: a mailbox read once reads the same when its
// address part is read again.
#include "internal/email/address.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto a = email::ParseAddress(fuzz::Text(data, size));
  if (!a) return 0;
  KV_FUZZ_CHECK(a->Address.find('@') != std::string::npos);
  auto again = email::ParseAddress(a->Address);
  KV_FUZZ_CHECK(again && again->Address == a->Address && again->Name.empty());
  return 0;
}
