// The intake of dropped documents before they are scanned: the routes that open a batch, stage
// one file per slot, cancel the batch, store a page's turn and crop, and serve a large preview of
// a staged image; and what the live channel needs to draw the intake dialog (its cards and the
// scans left this month). The routes answer bare statuses and publish ui.intake.open or
// ui.intake.card for the calling tab, whose live channel renders the dialog.
//
// Every route first requires the owner or editor role on the vehicle. Refusals are plain text
// with a trailing line feed; their German texts are the system's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "features/tco/components/intake.h"
#include "features/tco/scan/document.h"
#include "features/tco/scan/gate.h"
#include "internal/json/decode.h"
#include "features/tco/scan/staging.h"
#include "internal/base/result.h"
#include "internal/db/db.h"
#include "internal/eventbus/eventbus.h"
#include "internal/http/context.h"
#include "internal/http/message.h"
#include "internal/http/multipart.h"
#include "internal/http/router.h"

namespace kamvoral::tco::scan {

inline constexpr std::string_view kIntakeOpenEvent = "ui.intake.open";
inline constexpr std::string_view kIntakeCardEvent = "ui.intake.card";

// The largest file an upload takes, and the body its route accepts (the file, the form fields
// and the multipart framing).
inline constexpr size_t kMaxUploadFileBytes = 26'214'400;
inline constexpr uint64_t kUploadBodyLimit = kMaxUploadFileBytes + (1u << 20);
// The most files one batch announces (the browser sends at most this many).
inline constexpr size_t kMaxIntakeFiles = 100;

inline constexpr int kThumbMaxSide = 240;
inline constexpr int kThumbQuality = 70;
inline constexpr int kPreviewMaxSide = 1400;
inline constexpr int kPreviewQuality = 85;

// One card of the intake dialog (the dialog's components draw it).
using components::IntakeCardData;

// The cards in the order given, and how many of them are ready.
struct IntakeCards {
  std::vector<IntakeCardData> Cards;
  int Ready = 0;
};
IntakeCards buildIntakeCards(const std::vector<stagedCard>& staged);

// The scans left this month for the profile ("default" when empty): the cap of its usage store
// (the account's when the profile belongs to one) minus this month's count, never below 0.
long long scansRemaining(const http::Context& ctx, std::shared_ptr<db::DB> db, std::string_view profile_id);

// JPEG, PNG, WebP, or an ISO base media file (HEIC, HEIF) by its leading bytes.
bool isSupportedImageMagic(std::string_view bytes);

// What an upload is: a PDF whose pages can be counted ("pdf", pages), or an image
// ("image", 1). A file that starts like a PDF is never tried as an image.
struct SniffResult {
  std::string Kind;
  int Pages = 0;
  bool OK = false;
  bool Busy = false;  // a PDF that could not be read because every PDF turn stayed taken
};
SniffResult sniffUpload(std::string_view bytes);

// The card thumbnail of an image: at most 240 pixels, JPEG quality 70, standard base64.
Result<std::string> smallThumb(std::string_view bytes);

// The bytes to scan for one staged upload: PDFs, and pages neither turned nor cropped, as they
// are; others turned and cropped, or as they are when that fails (logged at WARN).
std::string transformStaged(const stagedUpload& upload);

// A number read leniently from JSON: a number, or a text holding a decimal number (quotes at
// either end stripped). Anything else, "nan" and "inf" included, leaves `previous`.
double flexFloat(const json::Doc* raw, double previous = 0);

// The body a scan route accepts (the file and the multipart framing), and how much of it is held
// in memory: the rest goes to a temporary file that is removed when the scan is done.
inline constexpr uint64_t kScanBodyLimit = 200ull << 20;
inline constexpr uint64_t kScanMemoryBudget = 20ull << 20;

// The file of a scan form, moved out of the request so that the scan's own thread can read it
// after the handler returned.
struct UploadedFile {
  std::shared_ptr<const void> Body;  // the request body (in memory or its file) that holds the file
  std::string_view Bytes;            // the file within Body
  bool PDF = false;                         // declared application/pdf, or starting with "%PDF"
  int Fd = -1;                       // Body's temporary file, when the body went to one
  uint64_t Offset = 0;               // where Bytes start in that file
  // The file as a PDF reader takes it: from the temporary file itself when there is one.
  Document Doc() const { return Fd >= 0 ? Document(Bytes, Fd, Offset) : Document(Bytes); }
};
// Takes the request's body with the part in it; the request's body is empty afterwards (a body in
// a temporary file is shared, not copied).
UploadedFile TakeUploadedFile(http::Request& req, const http::FormPart& part);
// The file of the scan form's field; otherwise answers with the error dialog ("ocr.err.bad_form"
// for a body that is no form, "ocr.err.no_file" without that file) and gives nullopt.
std::optional<UploadedFile> TakeScanFile(http::Request& req, http::Response& res, std::string_view field);

class ScanSink;

// The start of a staged batch scan, in its event stream: the gate (ai_ocr, the key, the monthly
// limit) and the ready uploads of the batch in slot order. On a refusal the error dialog has been
// sent and nullopt is returned.
struct StagedScan {
  ScanGate Gate;
  std::vector<stagedUpload> Uploads;
};
std::optional<StagedScan> StartStagedScan(std::shared_ptr<db::DB> db, const http::Context& ctx, ScanSink& out,
                                          std::string_view profile, std::string_view car_id,
                                          std::string_view batch_id);

// Replaces the intake dialog's #scan-progress with "file current of total" and waits until the
// line went out.
void SendScanProgress(ScanSink& out, const http::Context& ctx, int64_t current, int64_t total);

// Reads the staged uploads in slot order while the month's scans last (the cap minus the count
// the gate read, lowered by the pages of each read): before each, the progress line; then `read`
// with the upload's turned and cropped bytes, giving the pages it read. A failed read is logged
// at WARN `failure_log` (error, carID, uploadId) and neither counted nor charged; a success is
// counted against the cap. Returns how many uploads were read.
int64_t ReadStagedUploads(ScanSink& out, const http::Context& ctx, const StagedScan& scan, std::string_view car_id,
                          std::string_view failure_log,
                          const std::function<Result<int>(const stagedUpload&, const std::string&)>& read);

// Whether the profile keeps scanned source documents (ocr_store_source is "true").
bool storesSources(std::shared_ptr<db::DB> db, std::string_view profile);

// The handler group of the scanning routes, over the database and the event bus.
class OCRHandler {
 public:
  OCRHandler(std::shared_ptr<db::DB> db, std::shared_ptr<eventbus::EventBus> bus);

  // POST /api/cars/{id}/intake: JSON {tabId, batchId, kind, files: [{slot, name, type}]}.
  void OpenIntake(http::Request& req, http::Response& res);
  // POST /api/cars/{id}/uploads: multipart tabId, batchId, slot and the file part "file".
  void UploadStage(http::Request& req, http::Response& res);
  // DELETE /api/cars/{id}/uploads?batch=: an event stream that removes #intake-modal.
  void CancelIntake(http::Request& req, http::Response& res);
  // POST /api/cars/{id}/uploads/transform?batch=: signals tabId, editSlot, editAngle, editCrop.
  void SetTransform(http::Request& req, http::Response& res);
  // GET /api/cars/{id}/uploads/preview?batch=&slot=&t=1: the staged image as JPEG.
  void PreviewStaged(http::Request& req, http::Response& res);
  // POST /api/cars/scan: multipart with the registration document in "ausweis"; creates the
  // vehicle for the request's profile and answers an event stream with the scanned vehicle form,
  // or with the scan error dialog (registration_scan.h).
  void ScanRegistration(http::Request& req, http::Response& res);

  // POST /api/cars/{id}/entries/scan: multipart, the file in "invoice". An event stream with the
  // single or the several-invoices review, or the scan error dialog.
  void ScanInvoice(http::Request& req, http::Response& res);
  // POST /api/cars/{id}/entries/scan/batch?batch=: the staged invoices of the batch in slot order
  // with a progress line each, then the review dialog in place of the intake dialog.
  void ScanBatch(http::Request& req, http::Response& res);
  // POST /api/cars/{id}/booklet/scan: multipart, the file in "booklet". An event stream with the
  // booklet review or the scan error dialog.
  void ScanBooklet(http::Request& req, http::Response& res);
  // POST /api/cars/{id}/booklet/scan/batch?batch=: the staged pages as booklet pages, with a
  // progress line each, then the booklet review in place of the intake dialog.
  void ScanBookletBatch(http::Request& req, http::Response& res);

  // Before the body of an upload or a single scan is read: the refusals that need only the
  // vehicle, the request's profile and its settings (the role on the vehicle, the AI switches,
  // the key, this month's allowance), answered exactly as the route's handler answers them. A
  // request they leave unanswered goes on to its handler, which checks again.
  void AdmitUploadStage(http::Request& req, http::Response& res);
  void AdmitScanInvoice(http::Request& req, http::Response& res);
  void AdmitScanBooklet(http::Request& req, http::Response& res);
  void AdmitScanRegistration(http::Request& req, http::Response& res);

  // The request's profile when it may change the vehicle; otherwise answers 403 "Forbidden"
  // (another role) or 404 "Not found" (no role, no such vehicle) and gives nullopt.
  std::optional<std::string> requireCarEdit(const http::Request& req, http::Response& res,
                                            std::string_view car_id) const;

 private:
  void Publish(std::string_view type, std::string_view car_id, std::string_view batch_id,
               std::string_view tab_id) const;

  std::shared_ptr<db::DB> db_;
  std::shared_ptr<eventbus::EventBus> bus_;
};

}  // namespace kamvoral::tco::scan
