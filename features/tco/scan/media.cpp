#include "features/tco/scan/media.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "internal/settings/secrets.h"

namespace kamvoral::tco::scan {
namespace {

using vips::VImage;

enum class Format { kUnknown, kJPEG, kPNG, kGIF, kWebP, kBMP, kTIFF, kHEIC };

bool At(std::string_view b, size_t pos, std::string_view magic) {
  return b.size() >= pos + magic.size() && b.substr(pos, magic.size()) == magic;
}

bool IsISOBaseMedia(std::string_view b) { return b.size() >= 12 && At(b, 4, "ftyp"); }

Format Sniff(std::string_view b) {
  if (At(b, 0, "\xFF\xD8\xFF")) return Format::kJPEG;
  if (At(b, 0, "\x89PNG\r\n\x1A\n")) return Format::kPNG;
  if (At(b, 0, "GIF87a") || At(b, 0, "GIF89a")) return Format::kGIF;
  if (At(b, 0, "RIFF") && At(b, 8, "WEBP")) return Format::kWebP;
  if (At(b, 0, "BM")) return Format::kBMP;
  if (At(b, 0, std::string_view("II*\0", 4)) || At(b, 0, std::string_view("MM\0*", 4))) return Format::kTIFF;
  if (IsISOBaseMedia(b) && At(b, 8, "heic")) return Format::kHEIC;
  return Format::kUnknown;
}

// A blob over bytes the caller keeps alive until the image has been copied to memory.
struct Blob {
  explicit Blob(std::string_view b) : blob(vips_blob_new(nullptr, b.data(), b.size())) {}
  ~Blob() { vips_area_unref(reinterpret_cast<VipsArea*>(blob)); }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
  VipsBlob* blob;
};

// Brings a loaded image to 8-bit sRGB and decodes its pixels into memory.
VImage Materialise(VImage v) {
  if (v.interpretation() != VIPS_INTERPRETATION_sRGB) v = v.colourspace(VIPS_INTERPRETATION_sRGB);
  if (v.format() != VIPS_FORMAT_UCHAR) v = v.cast(VIPS_FORMAT_UCHAR);
  return v.copy_memory();
}

Status CheckPixels(const VImage& v) {
  const int64_t pixels = int64_t(v.width()) * int64_t(v.height());
  if (pixels > kMaxImagePixels) {
    return Fail(fmt::format("image of {}×{} pixels is above the limit of 100 megapixels", v.width(), v.height()));
  }
  return Ok();
}

Result<Image> Load(std::string_view bytes, Format f) {
  Blob blob(bytes);
  try {
    auto opts = [] { return VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR); };
    VImage v;
    switch (f) {
      case Format::kJPEG: v = VImage::jpegload_buffer(blob.blob, opts()); break;
      case Format::kPNG: v = VImage::pngload_buffer(blob.blob, opts()); break;
      case Format::kGIF: v = VImage::gifload_buffer(blob.blob, opts()); break;
      case Format::kWebP: v = VImage::webpload_buffer(blob.blob, opts()); break;
      case Format::kBMP: v = VImage::magickload_buffer(blob.blob, opts()); break;
      case Format::kTIFF: v = VImage::tiffload_buffer(blob.blob, opts()); break;
      case Format::kHEIC: v = VImage::heifload_buffer(blob.blob, opts()); break;
      case Format::kUnknown: return Fail("unknown image format");
    }
    if (auto st = CheckPixels(v); !st) return tl::unexpected(st.error());
    return Image(Materialise(v));
  } catch (const vips::VError& e) {
    return Fail(VipsErrorText(e));
  }
}

std::string Base64JPEG(const Image& img, int quality, std::string* error) {
  auto jpeg = EncodeJPEG(img, quality);
  if (!jpeg) {
    *error = jpeg.error().message;
    return {};
  }
  return settings::EncodeBase64(*jpeg);
}

std::optional<std::string>& ForcedPoolFailure() {
  static std::optional<std::string> cause;
  return cause;
}

}  // namespace

std::string VipsErrorText(const vips::VError& e) {
  std::string m = e.what();
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  std::replace(m.begin(), m.end(), '\n', ' ');
  return m.empty() ? std::string("libvips failed") : m;
}

void EnsureVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("kamvoral") != 0) return;  // every later operation then fails with its cause
    // Loads from memory must never be answered from the operation cache: two buffers at the
    // same address are not the same file.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
  });
}

Result<Image> decodeImageBytes(std::string_view bytes) {
  EnsureVips();
  const Format f = Sniff(bytes);
  auto first = Load(bytes, f);
  if (first) return first;
  // Any ISO base media file (HEIF of another brand) gets the HEIF decoder as a second chance.
  if (IsISOBaseMedia(bytes)) {
    if (auto heif = Load(bytes, Format::kHEIC)) return heif;
  }
  return first;
}

Image resizeImageMax(const Image& img, int max) {
  if (img.Empty() || max < 1) return img;
  const int w = img.Width(), h = img.Height();
  if (w <= max && h <= max) return img;
  const double s = std::min(double(max) / w, double(max) / h);
  const int tw = std::max(1, int(w * s));
  const int th = std::max(1, int(h * s));
  try {
    VImage out = img.V().resize(double(tw) / w, VImage::option()
                                                    ->set("vscale", double(th) / h)
                                                    ->set("kernel", VIPS_KERNEL_CUBIC));
    // Rounding inside the resampler can leave a pixel too many.
    if (out.width() > tw || out.height() > th) {
      out = out.crop(0, 0, std::min(out.width(), tw), std::min(out.height(), th));
    }
    if (out.width() < tw || out.height() < th) {
      out = out.embed(0, 0, tw, th, VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    return Image(out.copy_memory());
  } catch (const vips::VError&) {
    return img;  // a failure to allocate leaves the image as it was
  }
}

Result<std::string> EncodeJPEG(const Image& img, int quality) {
  EnsureVips();
  if (img.Empty()) return Fail("no image");
  try {
    VImage v = img.V();
    if (v.has_alpha()) v = v.flatten(VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    if (v.format() != VIPS_FORMAT_UCHAR) v = v.cast(VIPS_FORMAT_UCHAR);
    VipsBlob* blob = v.jpegsave_buffer(VImage::option()->set("Q", quality)->set("strip", true));
    size_t len = 0;
    const void* data = vips_blob_get(blob, &len);
    std::string out(static_cast<const char*>(data), len);
    vips_area_unref(reinterpret_cast<VipsArea*>(blob));
    return out;
  } catch (const vips::VError& e) {
    return Fail(VipsErrorText(e));
  }
}

Result<std::string> prepareImage(std::istream& in) {
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail("read image: input/output error");
  auto img = decodeImageBytes(bytes);
  if (!img) return Wrap("decode image", img.error());
  std::string error;
  std::string b64 = Base64JPEG(resizeImageMax(*img, kPreparedMaxSide), kPreparedQuality, &error);
  if (!error.empty()) return Fail("encode jpeg: " + error);
  return b64;
}

bool isPDFFile(std::istream& in, std::string_view declared_type) {
  std::string t(declared_type);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  if (t == "application/pdf") return true;
  char head[4];
  in.read(head, 4);
  return in.gcount() == 4 && std::memcmp(head, "%PDF", 4) == 0;
}

bool IsPDFBytes(std::string_view bytes) { return bytes.size() > 3 && bytes.substr(0, 4) == "%PDF"; }

// ---- the gate ----

PDFPool::Lease::~Lease() {
  if (pool_) pool_->Release();
}

Result<PDFPool::Lease> PDFPool::Acquire(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, wait, [&] { return free_ > 0; })) {
    return Fail(fmt::format("no free PDF instance within {} s", wait.count() / 1000.0));
  }
  --free_;
  ++in_use_;
  return Lease(this);
}

void PDFPool::Release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
    --in_use_;
  }
  cv_.notify_one();
}

int PDFPool::InUse() const {
  std::lock_guard lock(mu_);
  return in_use_;
}

Result<PDFPool*> pdfiumPool() {
  static const Result<PDFPool*> pool = []() -> Result<PDFPool*> {
    if (auto& forced = ForcedPoolFailure()) return Fail(*forced);
    EnsureVips();
    if (vips_type_find("VipsOperation", "pdfload_buffer") == 0) {
      return Fail("this libvips cannot load PDF files");
    }
    static PDFPool gate(kPDFMaxInstances);
    return &gate;
  }();
  return pool;
}

Result<PDFPool::Lease> pdfInstance(std::chrono::milliseconds wait) {
  auto pool = pdfiumPool();
  if (!pool) return Wrap("init pdfium", pool.error());
  auto lease = (*pool)->Acquire(wait);
  if (!lease) return Wrap("get pdfium instance", lease.error());
  return lease;
}

namespace testing {
void FailPDFPoolCreation(std::string cause) { ForcedPoolFailure() = std::move(cause); }
}  // namespace testing

// ---- PDF operations ----

namespace {

// The page count of an opened document.
Result<int> OpenPDF(const Blob& blob) {
  try {
    VImage head = VImage::pdfload_buffer(blob.blob, VImage::option()->set("page", 0));
    if (head.get_typeof("n-pages") == 0) return Fail("no page count");
    return head.get_int("n-pages");
  } catch (const vips::VError& e) {
    return Fail(VipsErrorText(e));
  }
}

}  // namespace

Result<int> pdfPageCount(std::string_view pdf) {
  auto lease = pdfInstance();
  if (!lease) return tl::unexpected(lease.error());
  Blob blob(pdf);
  auto n = OpenPDF(blob);
  if (!n) return Wrap("open pdf", n.error());
  if (*n < 0) return Fail("page count: negative page count");
  return *n;
}

Result<std::string> renderPDFPageJPEG(std::string_view pdf, int page) {
  auto lease = pdfInstance();
  if (!lease) return tl::unexpected(lease.error());
  Blob blob(pdf);
  auto n = OpenPDF(blob);
  if (!n) return Wrap("open pdf", n.error());
  const std::string context = fmt::format("render page {}", page);
  if (page < 0 || page >= *n) return Fail(context + ": page index out of range");
  Image rendered;
  try {
    // The page's size in points (72 per inch) sets the resolution: 150 DPI, or less so that
    // the longer side comes to 1600 pixels.
    VImage points = VImage::pdfload_buffer(blob.blob, VImage::option()->set("page", page));
    const double longer = std::max(1, std::max(points.width(), points.height()));
    const double scale = std::min(kPDFRenderDPI / 72.0, kPreparedMaxSide / longer);
    VImage v = VImage::pdfload_buffer(blob.blob, VImage::option()->set("page", page)->set("scale", scale));
    rendered = Image(Materialise(v));
  } catch (const vips::VError& e) {
    return Fail(context + ": " + VipsErrorText(e));
  }
  std::string error;
  std::string b64 = Base64JPEG(resizeImageMax(rendered, kPreparedMaxSide), kPreparedQuality, &error);
  if (!error.empty()) return Fail("encode jpeg: " + error);
  return b64;
}

}  // namespace kamvoral::tco::scan
