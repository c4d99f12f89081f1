// PDF uploads: the header check, then the page count, which opens the document; the count is
// taken in this process, as the PDF worker process takes it, so that the reader's faults show.
#include "features/tco/scan/media.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::Text(data, size);
  if (!tco::scan::IsPDFBytes(bytes)) return 0;
  if (auto pages = tco::scan::testing::CountPagesHere(bytes)) KV_FUZZ_CHECK(*pages >= 0);
  return 0;
}
