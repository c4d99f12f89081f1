// The service-booklet extraction of the AI service ({"records":[…]} or one bare record), with
// the unknown catalogue keys dropped and made into the review and its signals, as a scan does.
#include "features/tco/scan/booklet.h"
#include "features/tco/scan/booklet_view.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto got = tco::scan::parseBookletResult(fuzz::Text(data, size));
  if (!got) return 0;
  KV_FUZZ_CHECK(!got->empty());
  tco::scan::keepCatalogKeys(*got);
  const auto review = tco::scan::buildBookletPreviewData("c1", *got, "b1", 3, 10, true);
  (void)tco::scan::bookletSignals(review);
  return 0;
}
