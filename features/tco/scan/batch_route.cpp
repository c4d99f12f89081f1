// POST /api/cars/{id}/entries/scan/batch?batch=: the staged invoices of an intake batch, one
// after the other, with a progress line in the intake dialog, into the review dialog.
#include "features/tco/ai_client.h"
#include "features/tco/components/intake.h"
#include "features/tco/components/ocr_batch_preview.h"
#include "features/tco/components/ocr_preview.h"
#include "features/tco/scan/gate.h"
#include "features/tco/scan/intake.h"
#include "features/tco/scan/invoice_scan.h"
#include "features/tco/scan/scan_stream.h"
#include "features/tco/scan/staging.h"
#include "internal/base/log.h"
#include "internal/html/writer.h"
#include "internal/http/datastar.h"
#include "internal/i18n/localizer.h"
#include "internal/settings/settings.h"

namespace kamvoral::tco::scan {

// Runs everything that must hold before the first file is read. The gate comes first, so a refused
// scan never loads the staged files. Each failure sends its own error dialog and returns nothing,
// which leaves the caller only to stop. The gate travels on in the result because the read loop
// needs its cap and usage, and the extraction its key.
std::optional<StagedScan> StartStagedScan(std::shared_ptr<db::DB> db, const http::Context& ctx, ScanSink& out,
                                          std::string_view profile, std::string_view car_id,
                                          std::string_view batch_id) {
  auto fail = [&](std::string_view message) {
    out.Send(ErrorModalEvent(ctx, message, "intake batch: error modal patch failed"));
    return std::nullopt;
  };
  StagedScan scan;
  scan.Gate = checkScanGate(db, ctx, kAIOCRKey);
  if (!scan.Gate.Allowed()) return fail(gateRefusalText(ctx, scan.Gate));
  auto staged = getStagedBatch(*db, profile, car_id, batch_id);
  if (!staged) {
    log::Error("intake scan: load staged failed", {{"error", staged.error().message},
                                                    {"profile", std::string(profile)},
                                                    {"batch", std::string(batch_id)},
                                                    {"car", std::string(car_id)}});
    return fail(i18n::T(ctx, "ocr.err.load_captures"));
  }
  // An empty batch is not a failed load, so it gets its own message. The count logged here is
  // taken without the profile and helps tell a batch that is gone from one that belongs to another
  // profile.
  if (staged->empty()) {
    log::Warn("intake scan: batch empty", {{"profile", std::string(profile)},
                                           {"batch", std::string(batch_id)},
                                           {"car", std::string(car_id)},
                                           {"rowsAnyProfile", countStagedBatchAnyProfile(*db, car_id, batch_id)}});
    return fail(i18n::T(ctx, "ocr.err.no_files"));
  }
  scan.Uploads = std::move(*staged);
  return scan;
}

// The flush pushes the line out before the slow AI calls for that file begin. A line that fails to
// render is dropped without a word, since the scan itself can go on without it.
void SendScanProgress(ScanSink& out, const http::Context& ctx, int64_t current, int64_t total) {
  html::Writer w;
  if (!components::IntakeScanProgress(w, ctx, current, total)) return;
  out.Send(http::PatchElementsEvent(w.Str(), {.selector = "#scan-progress"}));
  out.Flush();
}

// Reads files in order while at least one page of the monthly limit is left, and returns how many
// succeeded. With a cap of 10 and 8 used, the budget is 2: two one-page files bring it to 0 and
// the rest are not started. The page count is known only after the read, so a file begun with one
// page left is still finished. A file that fails is logged and passed over, costing no budget.
int64_t ReadStagedUploads(ScanSink& out, const http::Context& ctx, const StagedScan& scan, std::string_view car_id,
                          std::string_view failure_log,
                          const std::function<Result<int>(const stagedUpload&, const std::string&)>& read) {
  const int64_t total = static_cast<int64_t>(scan.Uploads.size());
  long long budget = scan.Gate.Cap - scan.Gate.Used;
  int64_t done = 0;
  for (int64_t i = 0; i < total && budget >= 1; ++i) {
    const stagedUpload& upload = scan.Uploads[static_cast<size_t>(i)];
    SendScanProgress(out, ctx, i + 1, total);
    auto pages = read(upload, transformStaged(upload));
    if (!pages) {
      log::Warn(failure_log, {{"error", pages.error().message}, {"carID", std::string(car_id)}, {"uploadId", upload.ID}});
      continue;
    }
    // A usage count that cannot be stored does not discard the invoice already read. The local
    // budget below still shrinks, so the loop keeps to its limit.
    if (auto st = consumeOCR(*scan.Gate.Usage, scan.Gate.Cap, *pages); !st) {
      log::Warn("intake batch: quota consume failed", {{"error", st.error().message}});
    }
    done++;
    budget -= *pages;
  }
  return done;
}

// Only the exact text "true" turns this on; a missing or unreadable setting counts as off.
bool storesSources(std::shared_ptr<db::DB> db, std::string_view profile) {
  auto v = settings::New(std::move(db), profile).Get("ocr_store_source");
  return v && *v == "true";
}

void OCRHandler::ScanBatch(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  auto profile = requireCarEdit(req, res, car_id);
  if (!profile) return;
  const std::string batch_id = req.Query("batch");

  // The callback holds its own copies of what it needs, so it does not lean on the request object.
  StartScanStream(res, [db = db_, ctx = req.ctx, car_id, profile = *profile, batch_id](ScanSink& out) {
    auto scan = StartStagedScan(db, ctx, out, profile, car_id, batch_id);
    if (!scan) return;
    const ScanGate& gate = scan->Gate;
    const int64_t total = static_cast<int64_t>(scan->Uploads.size());
    std::vector<OCRExtraction> invoices;
    std::vector<std::string> images;
    // One file can hold several invoices, so `invoices` may grow by more than one per file, or by
    // none. Both vectors grow together: index i in `images` belongs to index i in `invoices`, and
    // invoices from the same file repeat its image and slot.
    const int64_t read = ReadStagedUploads(
        out, ctx, *scan, car_id, "intake batch: invoice OCR failed",
        [&](const stagedUpload& upload, const std::string& bytes) -> Result<int> {
          auto doc = ocrInvoiceBytes(gate.APIKey, bytes);
          if (!doc) return tl::unexpected(doc.error());
          for (OCRExtraction& inv : doc->Invoices) {
            normalizeInvoice(inv);
            inv.SourceSlot = static_cast<int>(upload.Slot);
            invoices.push_back(std::move(inv));
            images.push_back(doc->Image);
          }
          return doc->Pages;
        });
    // Files may have been read without holding an invoice, so the list is tested and not `read`.
    // Returning here leaves the intake dialog open for another try.
    if (invoices.empty()) {
      out.Send(ErrorModalEvent(ctx, i18n::T(ctx, "ocr.err.no_invoice"), "intake batch: error modal patch failed"));
      return;
    }

    // Fetched after the loop so that the dialog shows the usage including this scan.
    const long long used = getMonthlyUsage(*gate.Usage);
    const bool keep = storesSources(db, profile);
    const int64_t skipped = total - read;
    html::Writer w;
    Status rendered = Ok();
    // The number of invoices decides, not the number of files: a single PDF with two invoices
    // opens the batch dialog.
    if (invoices.size() == 1) {
      auto data = buildOCRPreviewData(car_id, images[0], used, gate.Cap, batch_id, invoices[0], keep);
      data.SkippedFiles = skipped;
      data.TotalFiles = total;
      rendered = components::OCRPreviewModal(w, ctx, data);
    } else {
      auto data = buildBatchDataFromImages(car_id, invoices, images, used, gate.Cap, batch_id, keep);
      data.SkippedFiles = skipped;
      data.TotalFiles = total;
      rendered = components::OCRBatchPreviewModal(w, ctx, data);
    }
    if (!rendered) {
      log::Error("intake batch: preview patch failed", {{"error", rendered.error().message}, {"carID", car_id}});
      return;
    }
    // The review dialog is added before the intake is removed, so the user is never left without
    // either. A failed render has returned above and keeps the intake.
    out.Send(PrependToBody(w.Str()));
    out.Send(http::PatchElementsEvent({}, {.selector = "#intake-modal", .mode = http::PatchMode::kRemove}));
  });
}

}  // namespace kamvoral::tco::scan
