// Image uploads: the format from the leading bytes, the pixel limit read from the header, and
// the decoding of what passes both.
#include "features/tco/scan/media.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::Text(data, size);
  KV_FUZZ_CHECK(tco::scan::IsPDFBytes(bytes) == (bytes.size() > 3 && bytes.substr(0, 4) == "%PDF"));
  auto img = tco::scan::decodeImageBytes(bytes);
  if (img) KV_FUZZ_CHECK(int64_t(img->Width()) * img->Height() <= tco::scan::kMaxImagePixels);
  return 0;
}
