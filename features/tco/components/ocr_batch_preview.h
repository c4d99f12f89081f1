// The review dialog of a scan that yielded several invoices: one card per invoice with its page
// image, page range, editable entry fields and line-item kinds, and a box that keeps it in or
// takes it out of the save. One request saves every included invoice; the dialog closes only
// when the route accepted it, and a refusal stays in the dialog with what was typed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "features/tco/components/ocr_preview.h"
#include "internal/base/result.h"
#include "internal/html/writer.h"
#include "internal/http/context.h"

namespace kamvoral::tco::components {

struct OCRBatchInvoice {
  int Index = 0;   // position in the list, from 0
  int Number = 0;  // Index + 1
  int Total = 0;   // number of invoices
  std::string PagesLabel;  // "Seite 2", "Seiten 2–3", or empty
  std::string Date;
  double Amount = 0;
  int64_t Mileage = 0;
  std::string Description;
  std::string Type;
  std::string Vendor;
  double Confidence = 0;
  std::vector<OCRLineItem> LineItems;
  std::string ThumbB64;  // JPEG of the invoice's page, empty for none
  int64_t SourceSlot = 0;
};

struct OCRBatchPreviewData {
  std::string CarID;
  std::vector<OCRBatchInvoice> Invoices;
  int64_t UsageCount = 0;
  int64_t MonthlyCap = 0;
  std::string BatchID;  // empty for a single uploaded file
  bool StoreDefault = false;
  int64_t SkippedFiles = 0;  // as in OCRPreviewData
  int64_t TotalFiles = 0;
};

// {invoices: [{date, km, description, art, amount, positions, included, source_slot}], batch_id,
// ocr_store_source}; every invoice starts included, an amount of exactly 0 as its lines' sum.
std::string ocrBatchSignals(const OCRBatchPreviewData& d);
// The save request: POST /api/cars/{id}/entries/batch with invoices, batch_id and store_source.
std::string ocrBatchSaveAction(std::string_view car_id);
// The save button's label expression: the translated text with {n} the included count.
std::string ocrBatchSaveLabel(std::string_view translated);

// <dialog id="ocr-batch-modal" class="form-modal form-modal--wide">.
Status OCRBatchPreviewModal(html::Writer& w, const http::Context& ctx, const OCRBatchPreviewData& d);
// <div class="ocr-batch-card"> of one invoice; its signals live under invoices.<Index>.
Status ocrBatchCard(html::Writer& w, const http::Context& ctx, OCRBatchInvoice inv);

}  // namespace kamvoral::tco::components
