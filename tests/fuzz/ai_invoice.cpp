// The invoice extraction of the AI service ({"invoices":[…]} or one bare invoice), normalised
// and made into the data of the single and the batch review, as a scan does with it.
#include "features/tco/scan/doc_client.h"
#include "features/tco/scan/invoice_scan.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto got = tco::scan::parseExtractionResult(fuzz::Text(data, size));
  if (!got) return 0;
  KV_FUZZ_CHECK(!got->empty());
  for (auto& inv : *got) {
    tco::scan::normalizeInvoice(inv);
    KV_FUZZ_CHECK(tco::scan::validInvoiceKinds().count(inv.Type) == 1);
    for (const auto& line : inv.LineItems) KV_FUZZ_CHECK(tco::scan::validInvoiceKinds().count(line.Kind) == 1);
    (void)tco::scan::ocrPagesLabel(inv.Pages);
  }
  (void)tco::scan::buildOCRPreviewData("c1", "", 3, 10, "", got->front(), true);
  (void)tco::scan::buildBatchDataFromImages("c1", *got, {"aW1n"}, 3, 10, "b1", false);
  return 0;
}
