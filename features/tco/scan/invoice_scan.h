// Scanned invoices on their way into the review dialogs: the reading of one document (a PDF
// whole, or one photograph) into invoices or service-booklet visits, their normalisation to the journal's invoice kinds,
// and the data of the single and the several-invoices review.
//
//   auto read = scan::ocrInvoiceBytes(key, bytes);   // invoices, preview image, page count
//   for (auto& inv : read->Invoices) scan::normalizeInvoice(inv);
//   auto data = scan::buildOCRPreviewData(car, read->Image, used, cap, "", read->Invoices[0], false);
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/components/ocr_batch_preview.h"
#include "features/tco/components/ocr_preview.h"
#include "features/tco/scan/booklet.h"
#include "features/tco/scan/doc_client.h"
#include "features/tco/scan/document.h"
#include "internal/base/result.h"

namespace kamvoral::tco::scan {

// The kinds an invoice and its lines may take: werkstatt, tires, upgrade, fee, cleaning, other.
const std::set<std::string, std::less<>>& validInvoiceKinds();

// A type outside the invoice kinds (compared exactly, so also "Werkstatt" or "") becomes
// "werkstatt"; every line whose kind is outside them takes the invoice's type.
void normalizeInvoice(OCRExtraction& inv);

// "Seite 2", "Seiten 2–3" (smallest and largest page, an en dash between), "" for none. German in
// every language.
std::string ocrPagesLabel(const std::vector<std::int64_t>& pages);

// The single review over one normalised invoice.
components::OCRPreviewData buildOCRPreviewData(std::string_view car_id, std::string_view image_b64, long long used,
                                               long long cap, std::string_view batch_id, const OCRExtraction& inv,
                                               bool store_default);

// The several-invoices review of one uploaded file. For a PDF each card shows the first page
// listed for its invoice (its own position when none or a page below 1 is listed); a page that
// cannot be rendered leaves the card without image (WARN "ocr: batch thumbnail render failed").
// A photograph's cards have no image.
components::OCRBatchPreviewData buildOCRBatchData(std::string_view car_id, const std::vector<OCRExtraction>& invoices,
                                                  const Document& pdf, long long used, long long cap);

// The several-invoices review of a staged batch: card i shows images[i] (none when the list is
// shorter) and keeps its invoice's slot.
components::OCRBatchPreviewData buildBatchDataFromImages(std::string_view car_id,
                                                         const std::vector<OCRExtraction>& invoices,
                                                         const std::vector<std::string>& images, long long used,
                                                         long long cap, std::string_view batch_id, bool store_default);

// What one document yielded.
struct InvoiceRead {
  std::vector<OCRExtraction> Invoices;
  std::string Image;  // base64 JPEG to show beside it, possibly empty
  int Pages = 1;
};

// Reads one document: a PDF ("%PDF" at the start) whole with its page count ("pdf parse: …"
// when it cannot be counted), its first page as the image; otherwise a photograph, prepared as
// JPEG and sent as such (the errors of prepareImage). Nothing is normalised or counted here.
Result<InvoiceRead> ocrInvoiceBytes(std::string_view api_key, std::string_view bytes,
                                    const DocCallOptions& opts = {});

// What one page file of a service booklet yielded.
struct BookletRead {
  std::vector<ServiceRecord> Records;  // in the model's order, without warnings
  int Pages = 1;
};

// Reads one booklet document as ocrInvoiceBytes reads an invoice, through the booklet
// extraction. Nothing is checked, filtered or counted here.
Result<BookletRead> ocrBookletBytes(std::string_view api_key, std::string_view bytes,
                                    const DocCallOptions& opts = {});

}  // namespace kamvoral::tco::scan
