/*
 * Turns an uploaded registration document into a stored vehicle and answers with the vehicle form
 * opened on it. The gate, the multipart parsing and the file lookup run on the request itself; the
 * slower work runs in the stream callback. There the registration is validated first, because both
 * the creation record and the form's notices are derived from the validated object. The vehicle is
 * inserted before the photograph is stored, since the storage key contains its id, and it is read
 * back before rendering so that the form shows the saved row.
 */
#include "features/tco/scan/registration_scan.h"

#include <sstream>
#include <string>

#include <fmt/format.h>

#include "features/tco/ai_client.h"
#include "features/tco/commands/asset_handler.h"
#include "features/tco/components/car_form_modal.h"
#include "features/tco/queries.h"
#include "features/tco/scan/gate.h"
#include "features/tco/scan/intake.h"
#include "features/tco/scan/media.h"
#include "features/tco/scan/scan_stream.h"
#include "internal/assets/blobstore.h"
#include "internal/auth/auth.h"
#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/http/multipart.h"
#include "internal/i18n/localizer.h"
#include "internal/model/date.h"
#include "internal/settings/secrets.h"

namespace kamvoral::tco::scan {

namespace {

std::string Trimmed(std::string_view s) { return std::string(str::TrimSpace(s)); }

}  // namespace

// Expects a registration that validateRegistration has been through: the canton is copied as it
// stands, and the VIN is only trimmed here, not upper-cased. The first registration feeds two
// fields, so 3.7.1994 gives the model year 1994 and the date 1994-07-03, while an unreadable
// 31.02.2019 gives 0 and an empty text.
createCarRequest registrationToCarRequest(const VehicleRegistration& reg) {
  createCarRequest c;
  c.make = Trimmed(reg.Make);
  c.model = Trimmed(reg.Model);
  c.model_year = regYear(reg.FirstRegistration);
  c.drivetrain = fuelToDrivetrain(reg.Fuel);
  // A blank VIN leaves the optional unset instead of storing an empty text.
  if (std::string vin = Trimmed(reg.VIN); !vin.empty()) c.vin = std::move(vin);
  c.mfk_canton = reg.Canton;
  c.mfk_last_date = normalizeRegDate(reg.MFKLastDate);
  c.vehicle_group = genreToGroup(reg.VehicleGenre, reg.BodyType);
  c.gross_weight_kg = reg.GrossWeightKg.Value;
  c.kerb_weight_kg = reg.KerbWeightKg.Value;
  c.payload_kg = reg.PayloadKg.Value;
  c.trailer_load_kg = reg.TrailerLoadKg.Value;
  c.displacement_ccm = reg.DisplacementCcm.Value;
  c.seats = reg.Seats.Value;
  c.power_kw = reg.PowerKw;
  c.color = Trimmed(reg.Color);
  c.stammnummer = Trimmed(reg.Stammnummer);
  c.type_approval = Trimmed(reg.TypeApproval);
  c.license_plate = Trimmed(reg.LicensePlate);
  c.first_registration = normalizeRegDate(reg.FirstRegistration);
  return c;
}

components::ScanContext registrationScanContext(const http::Context& ctx, const VehicleRegistration& reg,
                                                int current_year) {
  const i18n::Localizer loc = i18n::FromCtx(ctx);
  components::ScanContext scan;
  for (const RegistrationNotice& n : reg.Warnings) {
    i18n::Args args;
    // The placeholders carry the values found, so a canton mismatch names both cantons in the
    // translated text.
    for (const auto& [k, v] : n.Data) args.emplace_back(k, v);
    scan.Notices.push_back({n.Field, loc.Tf(n.Key, args)});
  }
  if (isVeteranCandidate(reg.FirstRegistration, current_year)) {
    scan.Notices.push_back({"", loc.T("car_form.scan.notice.veteran")});
  }
  scan.Filled = scanFilledFields(reg);
  return scan;
}

void OCRHandler::ScanRegistration(http::Request& req, http::Response& res) {
  // The gate comes before the upload is looked at, so a refused scan costs no decoding.
  const ScanGate gate = checkScanGate(db_, req.ctx, kAIOCRKey);
  if (!gate.Allowed()) return sseError(res, req, gateRefusalText(req.ctx, gate));
  auto form = http::ParseMultipart(req);
  if (!form) return sseError(res, req, i18n::T(req.ctx, "ocr.err.bad_form"));
  const http::FormPart* part = form->File("ausweis");
  if (!part) return sseError(res, req, i18n::T(req.ctx, "ocr.err.no_file"));
  UploadedFile file = TakeUploadedFile(req, *part);
  std::string profile = auth::ProfileIDFromCtx(req.ctx);
  if (profile.empty()) profile = "default";

  // Captures by value, so the callback depends neither on the request nor on this function's
  // locals.
  StartScanStream(res, [ctx = req.ctx, db = db_, bus = bus_, gate, file, profile](ScanSink& out) {
    const auto fail = [&](std::string_view id) { out.Send(ErrorModalEvent(ctx, i18n::T(ctx, id))); };
    std::string doc_type, image_uri;
    DocURI document_uri("");
    std::string jpeg;  // the prepared photograph, kept for storing
    long long pages = 1;
    if (file.PDF) {
      // Counting comes first, so an unreadable or empty PDF is refused before the AI service is
      // called. The count is also what the quota is charged.
      auto n = pdfPageCount(file.Doc());
      if (!n) return fail(pdfFailureMessage(n.error()));
      if (*n < 1) return fail("ocr.err.bad_pdf");
      pages = *n;
      doc_type = kDocPDF;
      document_uri = DocURI::Encoded(kPDFURIPrefix, file.Doc());
    } else {
      auto b64 = prepareImageBytes(file.Bytes);
      if (!b64) return fail("ocr.err.bad_image");
      // The Base64 text goes to the service as it is; the decoded bytes are the same picture, for
      // the store.
      auto raw = settings::DecodeBase64(*b64);
      if (!raw) return fail("ocr.err.bad_image");
      jpeg = std::move(*raw);
      doc_type = kDocImage;
      image_uri = std::string(kImageURIPrefix) + *b64;
    }

    auto reg = callRegistrationWithDoc(gate.APIKey, doc_type, image_uri, document_uri);
    if (!reg) {
      log::Error("ocr: registration scan failed", {{"error", reg.error().message}});
      return out.Send(ErrorModalEvent(ctx, i18n::T(ctx, "ocr.err.scan_failed") + ": " + reg.error().message));
    }
    // One clock reading serves both the future-date checks and the veteran year.
    const model::Time now = model::Now();
    validateRegistration(*reg, now);
    // Only a successful reading is counted, by pages. A failure to count is logged and does not
    // cost the user the vehicle.
    if (auto st = consumeOCR(*gate.Usage, gate.Cap, pages); !st) {
      log::Warn("ocr: failed to consume quota", {{"error", st.error().message}});
    }

    auto created = db->Tx([&](db::Conn& c) { return insertCarRow(c, profile, registrationToCarRequest(*reg)); });
    if (!created) {
      log::Error("ocr: registration create failed", {{"error", created.error().message}});
      return fail("ocr.err.car_create");
    }
    const std::string car_id = created->id;

    // For a PDF these bytes are empty, so only photographs are stored.
    if (!jpeg.empty() && ocrStoreSourceEnabled(db, profile)) {
      const std::string key = fmt::format("{}/{}/{}.jpg", "vehicle-doc", profile, car_id);
      // The row gets the key only after the picture was stored, so a failed put leaves no
      // reference to it. Either failure keeps the vehicle.
      if (auto st = assets::BlobStore(db).Put({}, key, jpeg, "image/jpeg"); !st) {
        log::Warn("§21: ausweis store put failed", {{"error", st.error().message}, {"car", car_id}});
      } else if (auto up = db->Exec("UPDATE cars SET scan_asset_key = ? WHERE id = ?", {key, car_id}); !up) {
        log::Warn("§21: ausweis key update failed", {{"error", up.error().message}, {"car", car_id}});
      }
    }

    // Published after the key update, so a subscriber that reads the vehicle finds the finished
    // row.
    bus->Publish(model::Event{.Type = "car.created", .CarID = car_id});

    auto car = Queries(db).getCar(car_id);
    if (!car) {
      log::Error("ocr: registration reload failed", {{"error", car.error().message}, {"carID", car_id}});
      return fail("ocr.err.car_reload");
    }
    const components::ScanContext scan = registrationScanContext(ctx, *reg, model::LocalDay(now).Year());
    html::Writer w(32 << 10);
    if (auto st = components::CarFormModal(w, ctx, true, &*car, &scan); !st) {
      log::Error("ocr: failed to render scanned car form", {{"error", st.error().message}, {"carID", car_id}});
      return;
    }
    out.Send(PrependToBody(w.Str()));
  });
}

}  // namespace kamvoral::tco::scan
