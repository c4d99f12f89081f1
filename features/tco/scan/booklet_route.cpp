// The service-booklet scans: POST /api/cars/{id}/booklet/scan (one file) and
// POST /api/cars/{id}/booklet/scan/batch?batch= (the staged pages of an intake batch), both into
// the booklet review dialog.
#include <sstream>

#include "features/tco/ai_client.h"
#include "features/tco/components/booklet_preview.h"
#include "features/tco/scan/booklet.h"
#include "features/tco/scan/booklet_view.h"
#include "features/tco/scan/gate.h"
#include "features/tco/scan/intake.h"
#include "features/tco/scan/invoice_scan.h"
#include "features/tco/scan/media.h"
#include "features/tco/scan/scan_stream.h"
#include "internal/base/log.h"
#include "internal/html/writer.h"
#include "internal/http/datastar.h"
#include "internal/http/multipart.h"
#include "internal/i18n/localizer.h"
#include "internal/settings/secrets.h"

namespace kamvoral::tco::scan {

// Refusals that come before the stream are answered directly: requireCarEdit writes its own
// answer, and a closed gate returns its text through sseError before the upload is read. After
// StartScanStream, errors can reach the browser only as modal events.
void OCRHandler::ScanBooklet(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarEdit(req, res, car_id)) return;
  ScanGate gate = checkScanGate(db_, req.ctx, kAIBookletKey);
  if (!gate.Allowed()) return sseError(res, req, gateRefusalText(req.ctx, gate));
  auto file = TakeScanFile(req, res, "booklet");
  if (!file) return;

  // The callback captures its own copies of the context, gate and file, so it does not refer to
  // the handler's locals.
  StartScanStream(res, [ctx = req.ctx, car_id, gate, file = *file](ScanSink& out) {
    auto fail = [&](std::string_view id) { out.Send(ErrorModalEvent(ctx, i18n::T(ctx, id))); };
    Result<std::vector<ServiceRecord>> records;
    // Pages are what the scan costs in quota: an image counts as 1, a PDF as its page count, so a
    // 3-page PDF costs 3.
    int pages = 1;
    if (file.PDF) {
      auto n = pdfPageCount(file.Doc());
      if (!n || *n < 1) {
        log::Warn("ocr: booklet PDF parse failed",
                  {{"error", n ? std::string("no pages") : n.error().message}, {"carID", car_id}});
        // n.error() may be read only when n holds no value, so a PDF that parses but has no pages
        // takes the fixed bad_pdf text instead.
        return fail(n ? std::string_view("ocr.err.bad_pdf") : pdfFailureMessage(n.error()));
      }
      pages = *n;
      records = callBookletWithDoc(gate.APIKey, kDocPDF, "", DocURI::Encoded(kPDFURIPrefix, file.Doc()));
    } else {
      auto prepared = prepareImageBytes(file.Bytes);
      if (!prepared) {
        log::Warn("ocr: booklet image preparation failed", {{"error", prepared.error().message}, {"carID", car_id}});
        return fail("ocr.err.bad_image");
      }
      records = callBookletWithDoc(gate.APIKey, kDocImage, std::string(kImageURIPrefix) + *prepared, "");
    }
    // A failed scan returns here, ahead of consumeOCR, so it costs no quota.
    if (!records) {
      log::Error("ocr: booklet scan failed", {{"error", records.error().message}, {"carID", car_id}});
      out.Send(ErrorModalEvent(ctx, i18n::T(ctx, "ocr.err.scan_failed") + ": " + records.error().message));
      return;
    }
    std::vector<ServiceRecord> visits = validateBooklet(*records);
    keepCatalogKeys(visits);
    // A failed quota update is only logged, since the visits have been read by then and the user
    // still gets the review.
    if (auto st = consumeOCR(*gate.Usage, gate.Cap, pages); !st) {
      log::Warn("ocr: failed to consume quota", {{"error", st.error().message}});
    }
    // Read after consumeOCR so that the count shown in the dialog includes this scan.
    const long long used = getMonthlyUsage(*gate.Usage);
    html::Writer w;
    auto data = buildBookletPreviewData(car_id, visits, "", used, gate.Cap, false);
    if (auto st = components::BookletPreviewModal(w, ctx, data); !st) {
      log::Error("ocr: failed to render booklet preview modal", {{"error", st.error().message}, {"carID", car_id}});
      return;
    }
    out.Send(PrependToBody(w.Str()));
  });
}

// Reads the pages one by one into a shared list, then validates that list once, so a reading on
// one page is checked against those on the others. Unlike ScanBooklet, it does not call consumeOCR
// itself; the page count goes back to ReadStagedUploads.
void OCRHandler::ScanBookletBatch(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  auto profile = requireCarEdit(req, res, car_id);
  if (!profile) return;
  const std::string batch_id = req.Query("batch");

  StartScanStream(res, [db = db_, ctx = req.ctx, car_id, profile = *profile, batch_id](ScanSink& out) {
    auto scan = StartStagedScan(db, ctx, out, profile, car_id, batch_id);
    if (!scan) return;
    const ScanGate& gate = scan->Gate;
    std::vector<ServiceRecord> visits;
    ReadStagedUploads(out, ctx, *scan, car_id, "intake batch: booklet OCR failed",
                      [&](const stagedUpload& upload, const std::string& bytes) -> Result<int> {
                        auto read = ocrBookletBytes(gate.APIKey, bytes);
                        if (!read) return tl::unexpected(read.error());
                        for (ServiceRecord& r : read->Records) {
                          // The slot has to be set here, while the upload is known:
                          // validateBooklet later sorts by date, and list position then no longer
                          // tells which page a visit came from.
                          r.SourceSlot = static_cast<int>(upload.Slot);
                          visits.push_back(std::move(r));
                        }
                        return read->Pages;
                      });
    visits = validateBooklet(visits);
    keepCatalogKeys(visits);
    // Reached when no page gave a visit, for example when every read failed. The intake dialog is
    // not removed on this path.
    if (visits.empty()) {
      out.Send(ErrorModalEvent(ctx, i18n::T(ctx, "ocr.err.no_records"), "intake batch: error modal patch failed"));
      return;
    }
    const long long used = getMonthlyUsage(*gate.Usage);
    auto data = buildBookletPreviewData(car_id, visits, batch_id, used, gate.Cap, storesSources(db, profile));
    html::Writer w;
    if (auto st = components::BookletPreviewModal(w, ctx, data); !st) {
      log::Error("intake batch: booklet patch failed", {{"error", st.error().message}, {"carID", car_id}});
      return;
    }
    out.Send(PrependToBody(w.Str()));
    // The intake dialog goes only after the review has been sent. A render failure returns earlier
    // and leaves it open.
    out.Send(http::PatchElementsEvent({}, {.selector = "#intake-modal", .mode = http::PatchMode::kRemove}));
  });
}

}  // namespace kamvoral::tco::scan
