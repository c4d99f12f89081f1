/*
 * Turns one document into invoices or booklet records, and invoices into the data of the review
 * dialogs. The readers branch on the leading bytes: a PDF is counted and sent whole, anything else
 * is prepared as a JPEG first. Their output is raw, so the caller runs normalizeInvoice before a
 * builder copies the fields. The builders share no state and return plain data for the components
 * to render.
 */
#include "features/tco/scan/invoice_scan.h"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include "features/tco/scan/media.h"
#include "internal/base/log.h"
#include "internal/settings/secrets.h"

namespace kamvoral::tco::scan {

// Built on the first call and shared afterwards. The transparent comparator allows lookups by
// string_view without creating a string.
const std::set<std::string, std::less<>>& validInvoiceKinds() {
  static const std::set<std::string, std::less<>> kinds{"werkstatt", "tires", "upgrade", "fee", "cleaning", "other"};
  return kinds;
}

void normalizeInvoice(OCRExtraction& inv) {
  const auto& kinds = validInvoiceKinds();
  // The type is corrected before the lines, because they fall back to it. With type "Werkstatt"
  // and a line "fuel", both end as "werkstatt"; in the other order the line would take the invalid
  // "Werkstatt".
  if (!kinds.contains(inv.Type)) inv.Type = "werkstatt";
  for (ocrLineItem& li : inv.LineItems) {
    if (!kinds.contains(li.Kind)) li.Kind = inv.Type;
  }
}

std::string ocrPagesLabel(const std::vector<std::int64_t>& pages) {
  // Must come first: on an empty list minmax_element returns the end iterator, which may not be
  // dereferenced.
  if (pages.empty()) return "";
  // The list may be unsorted or have gaps: {4, 1, 2} gives "Seiten 1–4", and {2, 2} collapses to
  // "Seite 2".
  const auto [lo, hi] = std::minmax_element(pages.begin(), pages.end());
  if (*lo == *hi) return fmt::format("Seite {}", *lo);
  return fmt::format("Seiten {}\u2013{}", *lo, *hi);
}

components::OCRPreviewData buildOCRPreviewData(std::string_view car_id, std::string_view image_b64, long long used,
                                               long long cap, std::string_view batch_id, const OCRExtraction& inv,
                                               bool store_default) {
  components::OCRPreviewData d;
  d.CarID = std::string(car_id);
  d.Date = inv.Date;
  d.Amount = inv.Amount;
  d.Mileage = inv.Mileage;
  d.Description = inv.Description;
  d.Type = inv.Type;
  d.Vendor = inv.Vendor;
  d.Confidence = inv.Confidence;
  d.LineItems = inv.LineItems;
  d.UsageCount = used;
  d.MonthlyCap = cap;
  d.ImageB64 = std::string(image_b64);
  d.BatchID = std::string(batch_id);
  d.SourceSlot = inv.SourceSlot;
  d.StoreDefault = store_default;
  return d;
}

namespace {

// Fills what both batch builders have in common. Index counts from 0 and Number from 1; the
// thumbnail is left to the caller.
components::OCRBatchInvoice BatchCard(const OCRExtraction& inv, size_t i, size_t total) {
  components::OCRBatchInvoice c;
  c.Index = static_cast<int>(i);
  c.Number = static_cast<int>(i) + 1;
  c.Total = static_cast<int>(total);
  c.PagesLabel = ocrPagesLabel(inv.Pages);
  c.Date = inv.Date;
  c.Amount = inv.Amount;
  c.Mileage = inv.Mileage;
  c.Description = inv.Description;
  c.Type = inv.Type;
  c.Vendor = inv.Vendor;
  c.Confidence = inv.Confidence;
  c.LineItems = inv.LineItems;
  c.SourceSlot = inv.SourceSlot;
  return c;
}

}  // namespace

components::OCRBatchPreviewData buildOCRBatchData(std::string_view car_id, const std::vector<OCRExtraction>& invoices,
                                                  const Document& pdf, long long used, long long cap) {
  components::OCRBatchPreviewData d;
  d.CarID = std::string(car_id);
  d.UsageCount = used;
  d.MonthlyCap = cap;
  for (size_t i = 0; i < invoices.size(); ++i) {
    components::OCRBatchInvoice c = BatchCard(invoices[i], i, invoices.size());
    // Cards of a directly uploaded file carry slot 0, whatever BatchCard copied;
    // buildBatchDataFromImages keeps the slot instead.
    c.SourceSlot = 0;
    if (!pdf.bytes.empty()) {
      const auto& pages = invoices[i].Pages;
      // Listed pages count from 1, the renderer from 0. {2, 3} gives index 1; {0} on the second
      // card falls back to its position, also index 1. The first entry decides, not the smallest.
      const std::int64_t page = !pages.empty() && pages.front() >= 1 ? pages.front() - 1 : static_cast<std::int64_t>(i);
      // Each call waits for a PDF instance and starts its own worker, so the cost grows with the
      // number of cards. A page beyond the end is refused there and lands in the warning.
      if (auto thumb = renderPDFPageJPEG(pdf, static_cast<int>(page))) {
        c.ThumbB64 = std::move(*thumb);
      } else {
        log::Warn("ocr: batch thumbnail render failed", {{"error", thumb.error().message},
                                                         {"carID", std::string(car_id)},
                                                         {"invoice", static_cast<std::int64_t>(i)}});
      }
    }
    d.Invoices.push_back(std::move(c));
  }
  return d;
}

components::OCRBatchPreviewData buildBatchDataFromImages(std::string_view car_id,
                                                         const std::vector<OCRExtraction>& invoices,
                                                         const std::vector<std::string>& images, long long used,
                                                         long long cap, std::string_view batch_id, bool store_default) {
  components::OCRBatchPreviewData d;
  d.CarID = std::string(car_id);
  d.UsageCount = used;
  d.MonthlyCap = cap;
  d.BatchID = std::string(batch_id);
  d.StoreDefault = store_default;
  for (size_t i = 0; i < invoices.size(); ++i) {
    components::OCRBatchInvoice c = BatchCard(invoices[i], i, invoices.size());
    if (i < images.size()) c.ThumbB64 = images[i];
    d.Invoices.push_back(std::move(c));
  }
  return d;
}

// Only the bytes decide between PDF and photograph here; no declared type is consulted, unlike in
// isPDFFile.
Result<InvoiceRead> ocrInvoiceBytes(std::string_view api_key, std::string_view bytes, const DocCallOptions& opts) {
  InvoiceRead out;
  if (IsPDFBytes(bytes)) {
    auto pages = pdfPageCount(bytes);
    if (!pages) return Fail("pdf parse: " + pages.error().message);
    if (*pages < 1) return Fail("pdf parse: no pages");
    out.Pages = *pages;
    // A failed preview is no error: Image stays empty and the document is still read.
    if (auto page0 = renderPDFPageJPEG(bytes, 0)) out.Image = std::move(*page0);
    auto invoices = callMistralWithDoc(api_key, kDocPDF, "", DocURI::Encoded(kPDFURIPrefix, bytes), out.Pages, opts);
    if (!invoices) return tl::unexpected(invoices.error());
    out.Invoices = std::move(*invoices);
    return out;
  }
  auto prepared = prepareImageBytes(bytes);
  if (!prepared) return tl::unexpected(prepared.error());
  out.Image = std::move(*prepared);
  // The prepared base64 is used twice, inside the data URI and as the preview in out.Image.
  auto invoices = callMistralWithDoc(api_key, kDocImage, std::string(kImageURIPrefix) + out.Image, "", 1, opts);
  if (!invoices) return tl::unexpected(invoices.error());
  out.Invoices = std::move(*invoices);
  return out;
}

Result<BookletRead> ocrBookletBytes(std::string_view api_key, std::string_view bytes, const DocCallOptions& opts) {
  BookletRead out;
  // Each branch either assigns this or returns early, so the single check below covers both kinds
  // of document.
  Result<std::vector<ServiceRecord>> records;
  if (IsPDFBytes(bytes)) {
    auto pages = pdfPageCount(bytes);
    if (!pages) return Fail("pdf parse: " + pages.error().message);
    if (*pages < 1) return Fail("pdf parse: no pages");
    out.Pages = *pages;
    // Pages is only reported to the caller; the booklet call does not receive it. No preview is
    // rendered either.
    records = callBookletWithDoc(api_key, kDocPDF, "", DocURI::Encoded(kPDFURIPrefix, bytes), opts);
  } else {
    auto prepared = prepareImageBytes(bytes);
    if (!prepared) return tl::unexpected(prepared.error());
    records = callBookletWithDoc(api_key, kDocImage, std::string(kImageURIPrefix) + *prepared, "", opts);
  }
  if (!records) return tl::unexpected(records.error());
  out.Records = std::move(*records);
  return out;
}

}  // namespace kamvoral::tco::scan
