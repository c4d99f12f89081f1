// POST /api/cars/{id}/entries/scan: one invoice photograph or PDF into the review dialog.
#include <sstream>

#include "features/tco/ai_client.h"
#include "features/tco/components/ocr_batch_preview.h"
#include "features/tco/components/ocr_preview.h"
#include "features/tco/scan/gate.h"
#include "features/tco/scan/intake.h"
#include "features/tco/scan/invoice_scan.h"
#include "features/tco/scan/media.h"
#include "features/tco/scan/scan_stream.h"
#include "internal/base/log.h"
#include "internal/html/writer.h"
#include "internal/http/multipart.h"
#include "internal/i18n/localizer.h"
#include "internal/settings/secrets.h"

namespace kamvoral::tco::scan {

// Recognises a PDF and hands over ownership of the upload, so that the returned Bytes outlive the
// request. isPDFFile looks at no more than four bytes, which is why the stream gets only those.
// The type is settled before req.body is moved, while part.data is still valid.
UploadedFile TakeUploadedFile(http::Request& req, const http::FormPart& part) {
  UploadedFile f;
  std::istringstream head{std::string(part.data.substr(0, 4))};
  f.PDF = isPDFFile(head, part.content_type);
  // An upload held in a file is shared, not copied. The descriptor and the part's offset in the
  // file let the PDF worker map the document directly.
  if (req.body_file) {
    f.Body = req.body_file;
    f.Bytes = part.data;
    f.Fd = req.body_file->Fd();
    f.Offset = static_cast<uint64_t>(part.data.data() - req.body_file->View().data());
    return f;
  }
  // The offset must be taken before the move: moving a short string can relocate its characters,
  // which leaves part.data pointing at the old place. Bytes is then cut again from the shared
  // string.
  const size_t offset = static_cast<size_t>(part.data.data() - req.body.data());
  auto body = std::make_shared<const std::string>(std::move(req.body));
  f.Bytes = std::string_view(*body).substr(offset, part.data.size());
  f.Body = std::move(body);
  return f;
}

// On nullopt the error has already been written to res, so the caller just returns. Call it once
// per request, because a body held in memory is moved out of req.
std::optional<UploadedFile> TakeScanFile(http::Request& req, http::Response& res, std::string_view field) {
  auto form = http::ParseMultipart(req);
  if (!form) {
    sseError(res, req, i18n::T(req.ctx, "ocr.err.bad_form"));
    return std::nullopt;
  }
  const http::FormPart* part = form->File(field);
  if (!part) {
    sseError(res, req, i18n::T(req.ctx, "ocr.err.no_file"));
    return std::nullopt;
  }
  return TakeUploadedFile(req, *part);
}

// The checks run from cheap to costly: edit rights, then the gate, then the form. A refused scan
// therefore never parses the upload.
void OCRHandler::ScanInvoice(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarEdit(req, res, car_id)) return;
  ScanGate gate = checkScanGate(db_, req.ctx, kAIOCRKey);
  if (!gate.Allowed()) return sseError(res, req, gateRefusalText(req.ctx, gate));
  auto file = TakeScanFile(req, res, "invoice");
  if (!file) return;

  // The callback holds its own copies. Copying file copies the shared owner too, so the view in
  // Bytes stays valid after this function's locals are gone.
  StartScanStream(res, [ctx = req.ctx, car_id, gate, file = *file](ScanSink& out) {
    auto fail = [&](std::string_view id) { out.Send(ErrorModalEvent(ctx, i18n::T(ctx, id))); };
    auto scan_failed = [&](const Error& e) {
      out.Send(ErrorModalEvent(ctx, i18n::T(ctx, "ocr.err.scan_failed") + ": " + e.message));
    };
    std::vector<OCRExtraction> invoices;
    std::string image;
    // Stays empty for a photograph, which tells buildOCRBatchData to render no thumbnails.
    Document pdf("");
    int pages = 1;
    if (file.PDF) {
      auto n = pdfPageCount(file.Doc());
      if (!n || *n < 1) {
        log::Warn("ocr: PDF parse failed", {{"error", n ? std::string("no pages") : n.error().message}, {"carID", car_id}});
        // A count below 1 is a bad PDF, while a failed count may also mean that all PDF instances
        // are busy, which pdfFailureMessage tells apart.
        return fail(n ? std::string_view("ocr.err.bad_pdf") : pdfFailureMessage(n.error()));
      }
      pages = *n;
      // The thumbnail is optional: if it fails, image stays empty and the reading goes on.
      if (auto page0 = renderPDFPageJPEG(file.Doc(), 0)) {
        image = std::move(*page0);
      } else {
        log::Warn("ocr: PDF thumbnail render failed", {{"error", page0.error().message}, {"carID", car_id}});
      }
      auto read = callMistralWithDoc(gate.APIKey, kDocPDF, "", DocURI::Encoded(kPDFURIPrefix, file.Doc()), pages);
      if (!read) {
        log::Error("ocr: mistral call failed (PDF)", {{"error", read.error().message}, {"carID", car_id}});
        return scan_failed(read.error());
      }
      invoices = std::move(*read);
      pdf = file.Doc();
    } else {
      auto prepared = prepareImageBytes(file.Bytes);
      if (!prepared) {
        log::Warn("ocr: image preparation failed", {{"error", prepared.error().message}, {"carID", car_id}});
        return fail("ocr.err.bad_image");
      }
      // prepareImageBytes returns base64, so the same string serves the data URI and the preview.
      image = std::move(*prepared);
      auto read = callMistralWithDoc(gate.APIKey, kDocImage, std::string(kImageURIPrefix) + image, "", 1);
      if (!read) {
        log::Error("ocr: mistral call failed (image)", {{"error", read.error().message}, {"carID", car_id}});
        return scan_failed(read.error());
      }
      invoices = std::move(*read);
    }

    // Counted before the dialog goes out: a dialog that never reaches the browser still counts.
    if (auto st = consumeOCR(*gate.Usage, gate.Cap, pages); !st) {
      // The reading has succeeded by now, so a quota that cannot be written is logged and the
      // dialog still goes out.
      log::Warn("ocr: failed to consume quota", {{"error", st.error().message}});
    }
    // Read after consuming, so the dialog's figure includes this scan: a first photograph shows
    // 1/10.
    const long long used = getMonthlyUsage(*gate.Usage);
    for (OCRExtraction& inv : invoices) {
      normalizeInvoice(inv);
      if (inv.Currency.empty()) inv.Currency = "CHF";
    }

    html::Writer w;
    if (invoices.size() == 1) {
      auto data = buildOCRPreviewData(car_id, image, used, gate.Cap, "", invoices[0], false);
      if (auto st = components::OCRPreviewModal(w, ctx, data); !st) {
        log::Error("ocr: failed to render preview modal", {{"error", st.error().message}, {"carID", car_id}});
        return;
      }
    } else {
      auto data = buildOCRBatchData(car_id, invoices, pdf, used, gate.Cap);
      if (auto st = components::OCRBatchPreviewModal(w, ctx, data); !st) {
        log::Error("ocr: failed to render batch preview modal", {{"error", st.error().message}, {"carID", car_id}});
        return;
      }
    }
    out.Send(PrependToBody(w.Str()));
  });
}

}  // namespace kamvoral::tco::scan
