/*
 * Takes the pages of an upload batch from the first request to the edited preview. OpenIntake
 * writes a placeholder for each file, UploadStage fills one slot at a time, SetTransform stores
 * angle and crop beside the bytes, and CancelIntake drops the batch. A batch must be opened before
 * its files arrive, else the upload is answered with 409. Every handler first passes
 * requireCarEdit and then works on rows found by profile, car and batch. Opening, uploading and
 * editing answer without content and announce the change on the event bus. The uploaded bytes stay
 * as they came; transformStaged and the preview apply the edit when the page is needed.
 */
#include "features/tco/scan/intake.h"

#include <cmath>
#include <set>
#include <sstream>

#include "features/tco/ai_client.h"
#include "features/tco/roles.h"
#include "features/tco/scan/gate.h"
#include "features/tco/scan/media.h"
#include "features/tco/scan/transform.h"
#include "internal/auth/auth.h"
#include "internal/base/log.h"
#include "internal/json/decode.h"
#include "internal/base/strings.h"
#include "internal/http/datastar.h"
#include "internal/http/multipart.h"
#include "internal/i18n/localizer.h"
#include "internal/settings/secrets.h"
#include "internal/settings/settings.h"

namespace kamvoral::tco::scan {
namespace {

constexpr std::string_view kBadRequest = "Ungültige Anfrage";
constexpr std::string_view kMissingBatch = "Fehlende Batch-Kennung";
constexpr std::string_view kSaveFailed = "Speichern fehlgeschlagen";
constexpr std::string_view kNotFound = "Nicht gefunden";

// A batch id goes into URLs and attributes: 1 to 64 characters of A-Z a-z 0-9 . _ -.
bool ValidBatchID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
  // may give for bytes above 127.
  for (unsigned char c : id) {
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

// A string member of a decoded object: absent or null is "", another type fails.
bool StringMember(const json::Doc& obj, std::string_view key, std::string* out) {
  const json::Doc* v = http::Signals::FindKey(obj, key);
  // Success leaves *out untouched, so the caller's string must start out empty for "absent" to
  // read as "".
  if (!v || v->is_null()) return true;
  if (!v->is_string()) return false;
  *out = v->get<std::string>();
  return true;
}

// The decoded body of OpenIntake. Kind is kept as sent and only mapped to a known value by the
// handler.
struct OpenRequest {
  std::string TabID;
  std::string BatchID;
  std::string Kind;
  std::vector<stagedPlaceholder> Files;
};

// The open request, or nullopt when it does not decode or breaks a limit.
std::optional<OpenRequest> ReadOpenRequest(std::string_view body) {
  const auto parsed = json::Parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Doc& j = *parsed;
  OpenRequest r;
  if (!StringMember(j, "tabId", &r.TabID) || !StringMember(j, "batchId", &r.BatchID) ||
      !StringMember(j, "kind", &r.Kind)) {
    return std::nullopt;
  }
  const json::Doc* files = http::Signals::FindKey(j, "files");
  // An empty list is refused as well as one that is too long, so an accepted request has at least
  // one file.
  if (!files || !files->is_array() || files->empty() || files->size() > kMaxIntakeFiles) return std::nullopt;
  std::set<int64_t> slots;
  for (const json::Doc& f : *files) {
    if (!f.is_object()) return std::nullopt;
    stagedPlaceholder p;
    if (const json::Doc* slot = http::Signals::FindKey(f, "slot"); slot && !slot->is_null()) {
      if (!slot->is_number_integer()) return std::nullopt;
      // Checked before the conversion to int64_t, which cannot hold larger values;
      // 9223372036854775808 is the first one refused.
      if (slot->is_number_unsigned() && slot->get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
      p.Slot = slot->get<int64_t>();
    }
    if (!StringMember(f, "name", &p.Filename) || !StringMember(f, "type", &p.ContentType)) return std::nullopt;
    // A missing slot counts as 0, so a single file may leave it out, but two files without one
    // collide and the whole request is refused.
    if (p.Slot < 0 || !slots.insert(p.Slot).second) return std::nullopt;
    r.Files.push_back(std::move(p));
  }
  if (r.TabID.empty() || !ValidBatchID(r.BatchID)) return std::nullopt;
  return r;
}

// Falls back to "default" just as settingsForRequest does, so staged rows and settings belong to
// the same profile.
std::string ProfileOf(const http::Request& req) {
  std::string id = auth::ProfileIDFromCtx(req.ctx);
  return id.empty() ? std::string("default") : id;
}

}  // namespace

// ---- helpers ----

IntakeCards buildIntakeCards(const std::vector<stagedCard>& staged) {
  IntakeCards out;
  for (const stagedCard& s : staged) {
    IntakeCardData c;
    c.Slot = s.Slot;
    c.Name = s.Filename;
    // Goes by the declared type or the name, not by the bytes: "Scan.PDF" counts as a PDF whatever
    // its type says.
    c.PDF = s.ContentType == "application/pdf" || str::EndsWith(str::ToLower(s.Filename), ".pdf");
    c.Ready = s.Ready;
    c.Thumb = s.Thumb;
    c.Angle = s.Angle;
    c.Crop = s.Crop;
    // An angle of 0 with no crop is the unedited state, the same test by which transformStaged
    // passes the bytes through.
    c.Edited = s.Angle != 0 || !s.Crop.empty();
    if (c.Ready) out.Ready++;
    out.Cards.push_back(std::move(c));
  }
  return out;
}

// Finds the account through the profiles table instead of the request's context, so it works for
// the profile id it is given. The choice of store has to match usageStoreForRequest, or the number
// shown would differ from what the gate enforces.
long long scansRemaining(const http::Context&, std::shared_ptr<db::DB> db, std::string_view profile_id) {
  const std::string id = profile_id.empty() ? std::string("default") : std::string(profile_id);
  std::string account;
  if (auto row = db->QueryRow("SELECT account_id FROM profiles WHERE id = ?", {id})) account = row->Text(0);
  std::shared_ptr<const settings::UsageStore> usage;
  if (!account.empty()) {
    usage = std::make_shared<settings::AccountStore>(db, account);
  } else {
    usage = std::make_shared<settings::Store>(settings::New(db, id));
  }
  // The cap can be set below what is already counted: a cap of 5 with 8 used gives 0, not -3.
  return std::max(0LL, effectiveOCRCap(*usage) - getMonthlyUsage(*usage));
}

// Compares the leading bytes with the signatures of JPEG, PNG and WebP, and with the "ftyp" box of
// ISO media files such as HEIC, whose brand is not looked at. Each length check comes first
// because substr throws when its start lies past the end.
bool isSupportedImageMagic(std::string_view b) {
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return true;
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) return true;
  // Bytes 4 to 7 hold the RIFF size, which differs from file to file and is skipped.
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return true;
  return b.size() >= 12 && b.substr(4, 4) == "ftyp";
}

// Decides the type from the bytes alone. A PDF is accepted only when its pages can be counted and
// there is at least one; an image always counts as one page.
SniffResult sniffUpload(std::string_view bytes) {
  if (IsPDFBytes(bytes)) {
    auto pages = pdfPageCount(bytes);
    if (pages && *pages > 0) return {"pdf", *pages, true};
    // Busy separates a count that could not run just now from a bad file, so that the upload is
    // answered with 503 and not 415. The error may be read only when pages holds no value, hence
    // the order of the test.
    return {.Busy = !pages && pages.error().kind == kBusyKind};
  }
  if (isSupportedImageMagic(bytes)) return {"image", 1, true};
  return {};
}

// Returns the JPEG as base64 text, the form in which the thumbnail is stored with the card.
Result<std::string> smallThumb(std::string_view bytes) {
  auto img = decodeImageMax(bytes, kThumbMaxSide);
  if (!img) return tl::unexpected(img.error());
  auto jpeg = EncodeJPEG(*img, kThumbQuality);
  if (!jpeg) return tl::unexpected(jpeg.error());
  return settings::EncodeBase64(*jpeg);
}

std::string transformStaged(const stagedUpload& upload) {
  // PDFs are never turned or cropped, and an unedited image goes through byte for byte, without
  // being scaled down.
  if (IsPDFBytes(upload.Bytes) || (upload.Angle == 0 && upload.Crop.empty())) return upload.Bytes;
  // The batch scans send every page prepared within kPreparedMaxSide.
  auto out = applyTransform(upload.Bytes, upload.Crop, upload.Angle, kPreparedMaxSide);
  // A failed edit does not stop the scan; the page is sent as it was uploaded.
  if (!out) {
    log::Warn("intake: transform failed, using original", {{"error", out.error().message}, {"uploadId", upload.ID}});
    return upload.Bytes;
  }
  return *out;
}

// Accepts a number, a number in a string, or one with an extra pair of quotes inside the string:
// 90, "90" and "\"90\"" all give 90. Null, other types and text that does not parse keep the
// previous value.
double flexFloat(const json::Doc* raw, double previous) {
  if (!raw) return previous;
  std::optional<double> v;
  if (raw->is_number()) {
    v = raw->get<double>();
  } else if (raw->is_string()) {
    std::string_view s = raw->get_ref<const std::string&>();
    if (!s.empty() && s.front() == '"') s.remove_prefix(1);
    if (!s.empty() && s.back() == '"') s.remove_suffix(1);
    v = str::ParseDouble(s);
  }
  // NaN and the infinities are no angle: they would break every later reading of the row.
  if (!v || !std::isfinite(*v)) return previous;
  return *v;
}

// ---- the handler group ----

OCRHandler::OCRHandler(std::shared_ptr<db::DB> db, std::shared_ptr<eventbus::EventBus> bus)
    : db_(std::move(db)), bus_(std::move(bus)) {}

// Returns the profile id for an owner or editor. With nullopt the reply has already been written,
// 404 without a role on the car and 403 for any other role, so the caller must return at once.
std::optional<std::string> OCRHandler::requireCarEdit(const http::Request& req, http::Response& res,
                                                      std::string_view car_id) const {
  std::string profile = ProfileOf(req);
  const std::string role = carRole(*db_, profile, car_id);
  if (role == "owner" || role == "editor") return profile;
  if (role.empty()) {
    res.Text(404, "Not found");
  } else {
    res.Text(403, "Forbidden");
  }
  return std::nullopt;
}

// The event carries ids but no card data, and names the tab the change came from.
void OCRHandler::Publish(std::string_view type, std::string_view car_id, std::string_view batch_id,
                         std::string_view tab_id) const {
  model::Event e;
  e.Type = std::string(type);
  e.CarID = std::string(car_id);
  e.BatchID = std::string(batch_id);
  e.SourceTabID = std::string(tab_id);
  bus_->Publish(e);
}

void OCRHandler::OpenIntake(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  auto profile = requireCarEdit(req, res, car_id);
  if (!profile) return;
  auto open = ReadOpenRequest(req.body);
  if (!open) return res.Text(400, kBadRequest);
  // Anything but "booklet", an absent kind included, is taken as an invoice.
  const std::string kind = open->Kind == "booklet" ? "booklet" : "invoice";
  if (auto st = insertPlaceholders(*db_, *profile, car_id, open->BatchID, kind, open->Files); !st) {
    log::Error("intake: placeholders failed", {{"error", st.error().message}, {"carID", car_id}});
    return res.Text(500, kSaveFailed);
  }
  // Published only after the rows are stored, so that whoever reacts to the event finds the
  // placeholders.
  Publish(kIntakeOpenEvent, car_id, open->BatchID, open->TabID);
  res.NoContent();
}

void OCRHandler::UploadStage(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  auto profile = requireCarEdit(req, res, car_id);
  if (!profile) return;
  // Only the switch is checked here, not the key or the cap, since staging a file makes no OCR
  // call and counts nothing.
  if (!aiFeatureOn(settings::New(db_, *profile), kAIOCRKey)) return res.Text(403, "KI deaktiviert");

  auto form = http::ParseMultipart(req);
  if (!form) return res.Text(413, "Datei zu gross oder ungültig");
  const std::string tab_id = form->Value("tabId");
  const std::string batch_id = form->Value("batchId");
  if (tab_id.empty() || batch_id.empty()) return res.Text(400, kMissingBatch);
  // A missing or malformed slot is refused rather than taken as slot 0.
  auto slot = str::ParseInt(form->Value("slot"));
  if (!slot) return res.Text(400, kBadRequest);
  const http::FormPart* file = form->File("file");
  if (!file) return res.Text(400, "Keine Datei empfangen");
  // The text names the limit as a fixed number, so it has to change together with
  // kMaxUploadFileBytes.
  if (file->data.size() > kMaxUploadFileBytes) return res.Text(413, "Datei überschreitet 25 MB");

  const SniffResult kind = sniffUpload(file->data);
  if (kind.Busy) return res.Text(503, i18n::T(req.ctx, "ocr.err.busy"));
  if (!kind.OK) return res.Text(415, "Nicht unterstützter Dateityp");

  // A thumbnail that cannot be made leaves the card without one.
  Result<std::string> thumb = kind.Kind == "pdf" ? renderPDFPageJPEG(file->data, 0) : smallThumb(file->data);
  // The type is stored as the browser sent it, although the file was accepted by its bytes. PDF or
  // image is therefore decided again with IsPDFBytes wherever the staged bytes are used.
  auto found = fillStaged(*db_, *profile, car_id, batch_id, *slot, kind.Pages, file->content_type,
                          thumb ? *thumb : std::string(), file->data);
  if (!found) {
    log::Error("intake: stage failed", {{"error", found.error().message}, {"carID", car_id}});
    return res.Text(500, kSaveFailed);
  }
  // False means that no placeholder matches, so the upload cannot create a slot that OpenIntake
  // did not announce.
  if (!*found) return res.Text(409, "Batch nicht geöffnet");
  Publish(kIntakeCardEvent, car_id, batch_id, tab_id);
  res.NoContent();
}

void OCRHandler::CancelIntake(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  auto profile = requireCarEdit(req, res, car_id);
  if (!profile) return;
  // Without a batch there is nothing to delete. A failed delete is only logged, and in either case
  // the dialog is removed below, so the user can always close it.
  if (const std::string batch = req.Query("batch"); !batch.empty()) {
    if (auto st = deleteStagedBatch(*db_, *profile, car_id, batch); !st) {
      log::Warn("intake: cancel cleanup failed", {{"error", st.error().message}, {"carID", car_id}});
    }
  }
  http::AnswerWithEvents(
      res, {http::PatchElementsEvent({}, {.selector = "#intake-modal", .mode = http::PatchMode::kRemove})});
}

void OCRHandler::SetTransform(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  auto profile = requireCarEdit(req, res, car_id);
  if (!profile) return;
  const std::string batch = req.Query("batch");
  if (batch.empty()) return res.Text(400, kMissingBatch);

  auto signals = http::ReadSignals(req);
  if (!signals) return res.Text(400, kBadRequest);
  auto tab_id = signals->String("tabId");
  auto slot = signals->Int("editSlot");
  auto crop_text = signals->String("editCrop");
  // A signal that cannot be read as its type is refused here, while one that is merely missing
  // passes and gets its default below: slot 0, no crop.
  if (!tab_id || !slot || !crop_text) return res.Text(400, kBadRequest);
  const int64_t edit_slot = slot->value_or(0);
  const double angle = clampAngle(flexFloat(signals->Find("editAngle")));
  const std::string crop = sanitizeCrop(crop_text->value_or(""));

  // A new thumbnail of the turned page where one can be made; otherwise the old one stays.
  std::string thumb;
  StagedSlot staged = getStagedSlot(*db_, *profile, car_id, batch, edit_slot);
  if (staged.Found && !IsPDFBytes(staged.Bytes)) {
    // The edit is applied to the uploaded bytes, not to an earlier result. Angle and crop thus
    // replace the previous edit: 90 after 90 is still 90, not 180.
    if (auto turned = applyTransform(staged.Bytes, crop, angle, kThumbMaxSide)) {
      if (auto t = smallThumb(*turned)) thumb = std::move(*t);
    }
  }
  auto found = setTransform(*db_, *profile, car_id, batch, edit_slot, angle, crop, thumb);
  if (!found) {
    log::Warn("intake: set transform failed", {{"error", found.error().message}, {"carID", car_id}});
    return res.Text(500, kSaveFailed);
  }
  if (!*found) return res.Text(404, kNotFound);
  // Without a tab id the edit is saved but no event is sent.
  if (const std::string tab = tab_id->value_or(""); !tab.empty()) Publish(kIntakeCardEvent, car_id, batch, tab);
  res.NoContent();
}

void OCRHandler::PreviewStaged(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  auto profile = requireCarEdit(req, res, car_id);
  if (!profile) return;
  // A missing or malformed slot shows slot 0 here, whereas UploadStage refuses it, as a preview
  // changes nothing.
  const int64_t slot = str::ParseInt(req.Query("slot")).value_or(0);
  StagedSlot staged = getStagedSlot(*db_, *profile, car_id, req.Query("batch"), slot);
  if (!staged.Found) return res.Text(404, kNotFound);
  if (IsPDFBytes(staged.Bytes)) return res.Text(415, "Kein Bild");

  std::string bytes = std::move(staged.Bytes);
  // "t=1" asks for the page with its edit, any other value for the page as uploaded. If the edit
  // fails, the unedited page is shown.
  if (req.Query("t") == "1") {
    if (auto turned = applyTransform(bytes, staged.Crop, staged.Angle, kPreviewMaxSide)) bytes = std::move(*turned);
  }
  // Decoding and encoding again gives a JPEG within the preview size whatever the upload's format,
  // also when no edit was applied.
  auto img = decodeImageMax(bytes, kPreviewMaxSide);
  if (!img) return res.Text(415, "Dekodierung fehlgeschlagen");
  auto jpeg = EncodeJPEG(*img, kPreviewQuality);
  if (!jpeg) {
    log::Warn("intake: preview encode failed", {{"error", jpeg.error().message}, {"carID", car_id}});
    return res.Text(500, "Internal server error");
  }
  // The same address shows a different picture after each SetTransform, so a cached copy would be
  // out of date.
  res.headers.Set("Cache-Control", "no-store");
  res.Send(200, "image/jpeg", std::move(*jpeg));
}

}  // namespace kamvoral::tco::scan
