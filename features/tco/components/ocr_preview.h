// The review dialog of one scanned invoice, and the dialog that tells why a scan failed.
//
// The preview shows the scanned page beside a form filled with what the extraction read; its
// signals hold the nine values the save sends (and nothing else reaches the save). Nothing is
// stored before the user confirms: the save posts to the journal's entry route, and the dialog
// closes only when that route accepted it; a refusal stays in the dialog with what was typed.
// The error dialog removes itself on each of its three exits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/scan/doc_client.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::components {

// One line of an invoice, as extracted and as saved with the entry.
using OCRLineItem = scan::ocrLineItem;

struct OCRPreviewData {
  std::string CarID;
  std::string Date;  // as extracted (asked for as YYYY-MM-DD)
  double Amount = 0;
  int64_t Mileage = 0;
  std::string Description;
  std::string Type;  // entry kind
  std::string Vendor;
  double Confidence = 0;  // 0 … 1
  std::vector<OCRLineItem> LineItems;
  int64_t UsageCount = 0;  // scans counted this month, this one included
  int64_t MonthlyCap = 0;
  std::string ImageB64;  // JPEG of the page, empty for none
  std::string BatchID;   // the intake batch; empty for a single uploaded file
  int64_t SourceSlot = 0;
  bool StoreDefault = false;  // initial state of "keep the source document"
  // Files of a staged batch that were not read (the monthly limit ran out, or a file failed),
  // and the files the batch held; both 0 when every file was read.
  int64_t SkippedFiles = 0;
  int64_t TotalFiles = 0;
};

// Writes one line item as the signals and the save carry it: description and amount, then kind,
// catalog_items and reason when not empty.
void WriteLineItemJSON(std::string& out, const OCRLineItem& item);

// The preview's signals: {amount, art, batch_id, date, description, km, ocr_store_source,
// positions, source_slot}. An amount of exactly 0 becomes the sum of the line items.
std::string ocrSignals(const OCRPreviewData& d);
// The sum of the line items' amounts in list order; 0 for none.
double ocrLineItemSum(const std::vector<OCRLineItem>& items);
// The line items do not add up to the total: their sum is above 0 and differs from the total by
// more than 1 % of it, but at least by more than 1.
bool ocrTotalDiverges(const std::vector<OCRLineItem>& items, double total);
// "ocr-confidence ocr-confidence--high" from 0.85, "--medium" from 0.65, "--low" below (and NaN).
std::string ocrConfidenceClass(double confidence);
// "85% Erkennungssicherheit", with "— bitte prüfen" or "— Felder sorgfältig prüfen" below 0.85.
std::string ocrConfidenceLabel(const http::Context& ctx, double confidence);

// The save request: the nine signals as the payload of POST /api/cars/{id}/entries.
std::string ocrSaveAction(std::string_view car_id);

// <dialog id="ocr-preview-modal" class="form-modal form-modal--wide">.
Status OCRPreviewModal(html::Writer& w, const http::Context& ctx, const OCRPreviewData& d);
// <dialog id="ocr-error-modal" class="form-modal"> with the message, already in the user's language.
Status OCRErrorModal(html::Writer& w, const http::Context& ctx, std::string_view message);

// The shared parts of the two invoice reviews.
namespace ocr {
// <option>s of the kinds in order, each key's label as its text; none marked.
void KindOptions(html::Writer& w, const http::Context& ctx, const std::vector<std::string>& kinds);
// <span class="ocr-confidence …"> with its label.
void ConfidenceBadge(html::Writer& w, const http::Context& ctx, double confidence);
// <p class="ocr-vendor">, nothing for an empty vendor.
void VendorLine(html::Writer& w, const http::Context& ctx, std::string_view vendor);
// <table class="ocr-lineitems-table">; bind_prefix + index + ".kind" binds each line's kind.
void LineItemTable(html::Writer& w, const http::Context& ctx, const std::vector<OCRLineItem>& items,
                   std::string_view bind_prefix);
// <p class="ocr-reconcile-warning"> when the line items diverge from the total, else nothing.
void ReconcileWarning(html::Writer& w, const http::Context& ctx, const std::vector<OCRLineItem>& items, double total);
// <p class="ocr-usage">.
void UsageLine(html::Writer& w, const http::Context& ctx, int64_t used, int64_t cap);
// <p class="ocr-skipped"> when files of the batch were left out, else nothing.
void SkippedLine(html::Writer& w, const http::Context& ctx, int64_t skipped, int64_t total);
// The error line and the action row of a review: cancel, and the save (marked for the dialog
// frame, so the dialog closes only on an accepted save) holding label_markup.
void ReviewActions(html::Writer& w, const http::Context& ctx, std::string_view save_action,
                   std::string_view label_markup);
// A save label that follows the include boxes: the translated text, whose {n} becomes the number
// of entries of the array signal whose `included` is true (the text escaped as a JS string).
std::string IncludedCountLabel(std::string_view translated, std::string_view array_signal);
// The amount the signals start from: the total, or the line items' sum for a total of exactly 0.
double InitialAmount(double total, const std::vector<OCRLineItem>& items);
}  // namespace ocr

}  // namespace kamvoral::tco::components
