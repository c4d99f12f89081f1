// The photo of a vehicle: two JPEG variants under the owner's keys, made from the upload.
#include <string>

#include <vips/vips8>

#include "features/tco/commands/asset_handler.h"
#include "features/tco/commands/commands.h"
#include "features/tco/scan/media.h"
#include "internal/http/multipart.h"

namespace kamvoral::tco {

namespace {

struct Variant {
  const char* name;
  int max_side;
  int quality;
};
constexpr Variant kThumb{"thumb", 400, 82};
constexpr Variant kFull{"full", 2000, 88};
constexpr std::string_view kPhotoBusy = "Too many large images at once; try again shortly";
constexpr std::string_view kStopping = "The server is stopping; try again shortly";

// The photo as it was taken: the orientation tag of a phone photo is applied to the pixels, since
// the JPEG variants carry no metadata.
scan::Image Upright(const scan::Image& img) {
  try {
    const vips::VImage& v = img.V();
    if (v.get_typeof("orientation") == 0) return img;
    return scan::Image(v.autorot().copy_memory());
  } catch (const vips::VError&) {
    return img;
  }
}

}  // namespace

std::optional<std::string> Commands::ownerOf(http::Response& res, std::string_view car_id) {
  auto r = db_->QueryRow("SELECT COALESCE(NULLIF(owner_profile_id, ''), 'default') FROM cars WHERE id = ?", {car_id});
  if (r) return r->Text(0);
  if (db::IsNoRows(r.error())) return std::string("default");
  failed(res, "failed to find car owner", r.error(), "carID", car_id);
  return std::nullopt;
}

void Commands::AdmitCarPhoto(http::Request& req, http::Response& res) {
  requireCarAccess(res, req, req.Param("id"), accessEdit);
}

void Commands::UploadCarPhoto(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  auto form = http::ParseMultipart(req);
  if (!form) return refuse(res, 400, "Invalid form data");
  const http::FormPart* file = form->File("photo");
  if (!file) return refuse(res, 400, "No photo provided");
  // Each variant is decoded from the upload at its own size: a large photo is scaled while it is
  // read and never held whole. Turning by the orientation tag keeps the longer side.
  std::string full, thumb;
  for (const Variant* v : {&kFull, &kThumb}) {
    auto decoded = scan::decodeImageMax(file->data, v->max_side);
    if (!decoded) {
      // The pixel limit and the memory the decode would hold are read from the header, before
      // anything is decoded.
      if (decoded.error().kind == scan::kTooLargeKind) return refuse(res, 413, kPhotoTooLarge);
      if (decoded.error().kind == scan::kBusyKind) return refuse(res, 503, kPhotoBusy);
      if (decoded.error().kind == scan::kStoppedKind) return refuse(res, 503, kStopping);
      return refuse(res, 400, "Invalid or unsupported image format");
    }
    auto jpeg = scan::EncodeJPEG(Upright(*decoded), v->quality);
    if (!jpeg) return refuse(res, 500, v == &kFull ? "Failed to encode full image" : "Failed to encode thumbnail");
    (v == &kFull ? full : thumb) = std::move(*jpeg);
  }

  const auto found = ownerOf(res, car_id);
  if (!found) return;
  const std::string& owner = *found;
  if (auto st = store_.Put({}, carPhotoKey(owner, car_id, kThumb.name), thumb, "image/jpeg"); !st) {
    return failed(res, "failed to store car photo thumb", st.error(), "carID", car_id);
  }
  if (auto st = store_.Put({}, carPhotoKey(owner, car_id, kFull.name), full, "image/jpeg"); !st) {
    return failed(res, "failed to store car photo full", st.error(), "carID", car_id);
  }
  auto mark = db_->Exec("UPDATE cars SET photo_updated_at = CURRENT_TIMESTAMP, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
                        {car_id});
  if (!mark) return failed(res, "failed to mark car photo updated", mark.error(), "carID", car_id);
  publishNoContent(res, {.Type = "car.updated", .CarID = car_id});
}

void Commands::DeleteCarPhoto(http::Request& req, http::Response& res) {
  const std::string car_id = req.Param("id");
  if (!requireCarAccess(res, req, car_id, accessEdit).second) return;
  const auto found = ownerOf(res, car_id);
  if (!found) return;
  const std::string& owner = *found;
  for (const Variant& v : {kThumb, kFull}) {
    if (auto st = store_.Delete({}, carPhotoKey(owner, car_id, v.name)); !st) {
      log::Warn("failed to delete car photo asset",
                {{"error", st.error().message}, {"carID", car_id}, {"variant", v.name}});
    }
  }
  auto clear = db_->Exec("UPDATE cars SET photo_updated_at = NULL, updated_at = CURRENT_TIMESTAMP WHERE id = ?", {car_id});
  if (!clear) return failed(res, "failed to clear car photo marker", clear.error(), "carID", car_id);
  publishNoContent(res, {.Type = "car.updated", .CarID = car_id});
}

}  // namespace kamvoral::tco
