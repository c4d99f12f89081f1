// Accept-Encoding: the coding of a whole answer and of an event stream. A coding the header
// refuses with q=0 is never chosen.
#include "internal/assets/compress.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view header = fuzz::Text(data, size);
  const assets::Coding whole = assets::NegotiateCoding(header);
  const assets::Coding stream = assets::StreamCoding(header);
  if (whole != assets::Coding::kIdentity) KV_FUZZ_CHECK(!assets::CodingName(whole).empty());
  if (stream != assets::Coding::kIdentity) KV_FUZZ_CHECK(!assets::CodingName(stream).empty());
  (void)assets::CompressibleType(header);
  return 0;
}
