/*
 * Reads a crop from JSON text, brings crops and angles into their stored form, and makes a turned
 * and cropped JPEG from a page's image bytes. The stored text passes through the same parser again
 * when it is applied, so both steps agree on what counts as a crop. Applying works out the
 * result's size first, which sets how large the page is decoded and how much memory is reserved.
 * The turn then comes before the crop, whose fractions refer to the turned canvas.
 */
#include "features/tco/scan/transform.h"

#include <algorithm>
#include <cmath>


#include "features/tco/scan/media.h"
#include "internal/base/strings.h"
#include "internal/json/decode.h"
#include "internal/json/writer.h"

namespace kamvoral::tco::scan {
namespace {

using vips::VImage;

// One member of the crop object; a missing member reads as 0, one that is not a number fails.
bool Member(const json::Doc& obj, std::string_view key, double* out) {
  const json::Doc* v = nullptr;
  if (auto it = obj.find(key); it != obj.end()) {
    v = &*it;
  } else {
    // The exact spelling wins; only without it is the first member that matches in another letter
    // case taken, so "X" serves for "x".
    const json::Doc::object_t& members = obj.get_ref<const json::Doc::object_t&>();
    if (auto at = members.Matches(key); !at.empty()) v = &(members.begin() + static_cast<std::ptrdiff_t>(at.front()))->second;
  }
  if (!v || v->is_null()) {
    *out = 0;
    return true;
  }
  if (!v->is_number()) return false;
  *out = v->get<double>();
  return true;
}

// A turn by a multiple of 90° is exact; any other angle resamples.
VImage Turn(const VImage& in, double angle) {
  const double quarter = angle / 90.0;
  if (std::abs(quarter - std::round(quarter)) < 1e-9) {
    // C++ remainders keep the sign, so 4 is added before the second one: -90° gives quarter -1,
    // then 3, which is the 270° turn.
    switch ((static_cast<int>(std::round(quarter)) % 4 + 4) % 4) {
      case 1: return in.rot(VIPS_ANGLE_D90);
      case 2: return in.rot(VIPS_ANGLE_D180);
      case 3: return in.rot(VIPS_ANGLE_D270);
      default: return in;
    }
  }
  // One value per band, so an alpha band is filled with 255 too and the corners are opaque.
  std::vector<double> white(in.bands(), 255.0);
  return in.rotate(angle, VImage::option()
                              ->set("background", white)
                              ->set("interpolate", vips::VInterpolate::new_from_name("bicubic")));
}

}  // namespace

double clampAngle(double degrees) {
  // fmod keeps the sign and stays within ±360, so one correction is enough: -450 gives -90, while
  // -180 moves up to 180.
  double r = std::fmod(degrees, 360.0);
  if (r > 180) {
    r -= 360;
  } else if (r <= -180) {
    r += 360;
  }
  return r;
}

bool parseCrop(std::string_view text, cropRect* out) {
  if (text.empty()) return false;
  const auto parsed = json::Parse(text);
  if (!parsed || !parsed->is_object()) return false;
  const json::Doc& j = *parsed;
  cropRect c;
  if (!Member(j, "x", &c.X) || !Member(j, "y", &c.Y) || !Member(j, "w", &c.W) || !Member(j, "h", &c.H)) {
    return false;
  }
  // Written as a negated comparison so that NaN is refused as well.
  if (!(c.W > 0) || !(c.H > 0)) return false;
  if (out) *out = c;
  return true;
}

std::string sanitizeCrop(std::string_view text) {
  cropRect c;
  if (!parseCrop(text, &c)) return "";
  c.X = std::clamp(c.X, 0.0, 1.0);
  c.Y = std::clamp(c.Y, 0.0, 1.0);
  // Uses the x already clamped: x 0.75 with w 0.5 leaves w 0.25, and x 1.2 becomes 1 and leaves
  // nothing.
  c.W = std::clamp(std::min(c.W, 1 - c.X), 0.0, 1.0);
  c.H = std::clamp(std::min(c.H, 1 - c.Y), 0.0, 1.0);
  if (!(c.W > 0) || !(c.H > 0)) return "";
  // Clamping bounds infinities but lets NaN through, and a NaN in x or y is not caught by the size
  // check above.
  if (!std::isfinite(c.X + c.Y + c.W + c.H)) return "";
  json::Writer w;
  w.BeginObject().Field("x", c.X).Field("y", c.Y).Field("w", c.W).Field("h", c.H).EndObject();
  return w.Str();
}

Result<std::string> applyTransform(std::string_view bytes, std::string_view crop, double angle, int max_side) {
  cropRect c;
  // Text that does not parse counts as no crop here, not as an error.
  const bool has_crop = parseCrop(crop, &c);
  const bool turn = std::abs(angle) >= kMinTurnDegrees;
  if (!turn && !has_crop) return std::string(bytes);

  // The turned canvas of a w×h page grows by these factors of its sides, and the crop keeps
  // these fractions of it.
  const double rad = turn ? angle * M_PI / 180.0 : 0.0;
  const double cosine = std::abs(std::cos(rad)), sine = std::abs(std::sin(rad));
  const double keep_w = has_crop ? std::clamp(c.W, 0.0, 1.0) : 1.0, keep_h = has_crop ? std::clamp(c.H, 0.0, 1.0) : 1.0;
  auto result_size = [&](double w, double h) {
    return std::pair((w * cosine + h * sine) * keep_w, (w * sine + h * cosine) * keep_h);
  };
  // A result wanted at most max_side on its longer side is made from the page decoded just
  // large enough for it, scaled while it is read.
  int decode_side = 0;
  if (max_side > 0) {
    if (auto size = imageSize(bytes)) {
      const auto [rw, rh] = result_size(size->first, size->second);
      const double longer = std::max(rw, rh);
      if (longer > max_side) {
        // Rounded up so the result is not too small. For 8000×6000 at 30° with a quarter of each
        // side kept, the longer result side is about 2482, so a limit of 240 needs a decode side
        // of 774.
        decode_side = std::max(1, static_cast<int>(std::ceil(std::max(size->first, size->second) * max_side / longer)));
      }
    }
  }
  // The turned and cropped copy is held beside the decoded page.
  const HeldBeside copy = [&](int w, int h, int bands) {
    // The two extra pixels per side leave room for rounding.
    const auto [rw, rh] = result_size(w, h);
    return static_cast<int64_t>((std::ceil(rw) + 2) * (std::ceil(rh) + 2)) * bands;
  };
  auto decoded = decodeImageMax(bytes, decode_side, copy);
  if (!decoded) return Wrap("transform decode", decoded.error());
  VImage img = decoded->V();
  try {
    if (turn) img = Turn(img, angle);
    if (has_crop) {
      const double w = img.width(), h = img.height();
      // Both edges are rounded, not the width: x 0.5 and w 0.001 on 300 pixels give 150 and 150,
      // an empty span that leaves the image uncropped.
      long x0 = std::lround(c.X * w), x1 = std::lround((c.X + c.W) * w);
      long y0 = std::lround(c.Y * h), y1 = std::lround((c.Y + c.H) * h);
      if (x0 > x1) std::swap(x0, x1);
      if (y0 > y1) std::swap(y0, y1);
      x0 = std::max(x0, 0L), y0 = std::max(y0, 0L);
      x1 = std::min(x1, long(img.width())), y1 = std::min(y1, long(img.height()));
      if (x1 - x0 >= 1 && y1 - y0 >= 1) {
        img = img.crop(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
      }
    }
    // libvips evaluates lazily, so this forces the pixels to be computed inside the try block,
    // where a failure can still be caught.
    img = img.copy_memory();
  } catch (const vips::VError& e) {
    return Fail("transform encode: " + VipsErrorText(e));
  }
  Image out(img);
  // Trims what the rounded-up decode side left over the limit.
  if (max_side > 0) out = resizeImageMax(out, max_side);
  auto jpeg = EncodeJPEG(out, kTransformQuality);
  if (!jpeg) return Wrap("transform encode", jpeg.error());
  return jpeg;
}

}  // namespace kamvoral::tco::scan
