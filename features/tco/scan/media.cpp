#include "features/tco/scan/media.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/base/work.h"
#include "internal/base/work_pool.h"
#include "internal/settings/secrets.h"

extern char** environ;

// A sanitizer reserves terabytes of address space: its builds get no memory limit.
#if defined(__SANITIZE_ADDRESS__)
#define KV_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define KV_SANITIZED_BUILD 1
#endif
#endif

namespace kamvoral::tco::scan {
namespace {

using vips::VImage;

constexpr int kVipsThreads = 2;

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

// Watches one evaluation: libvips is told to stop it once the bound has passed or the program
// stops.
struct EvalWatch {
  std::chrono::steady_clock::time_point deadline;
  bool over_bound = false;
};

void OnEval(VipsImage* image, VipsProgress*, void* user) {
  auto* watch = static_cast<EvalWatch*>(user);
  const bool late = std::chrono::steady_clock::now() > watch->deadline;
  if (late || work::Stopping()) {
    watch->over_bound = late;
    vips_image_set_kill(image, TRUE);
  }
}

std::atomic<int64_t>& DecodeBoundMs() {
  static std::atomic<int64_t> bound{kDecodeBound.count()};
  return bound;
}

// Computes the image into memory within the decode bound; throws VError when it fails or was
// stopped.
VImage Evaluate(VImage v) {
  if (work::Stopping()) throw vips::VError("the program is stopping");
  EvalWatch watch{std::chrono::steady_clock::now() + std::chrono::milliseconds(DecodeBoundMs().load())};
  VipsImage* image = v.get_image();
  vips_image_set_progress(image, TRUE);
  const gulong id = g_signal_connect(image, "eval", G_CALLBACK(OnEval), &watch);
  try {
    VImage out = v.copy_memory();
    g_signal_handler_disconnect(image, id);
    return out;
  } catch (const vips::VError&) {
    g_signal_handler_disconnect(image, id);
    if (watch.over_bound) {
      throw vips::VError(fmt::format("decoding takes more than {} s", DecodeBoundMs().load() / 1000.0));
    }
    if (work::Stopping()) throw vips::VError("the program is stopping");
    throw;
  }
}

// 8-bit sRGB, as every image of this file is.
VImage Standard(VImage v) {
  if (v.interpretation() != VIPS_INTERPRETATION_sRGB) v = v.colourspace(VIPS_INTERPRETATION_sRGB);
  if (v.format() != VIPS_FORMAT_UCHAR) v = v.cast(VIPS_FORMAT_UCHAR);
  return v;
}

// Brings a loaded image to 8-bit sRGB and decodes its pixels into memory.
VImage Materialise(VImage v) { return Evaluate(Standard(v)); }

Status CheckPixels(const VImage& v) {
  const int64_t pixels = int64_t(v.width()) * int64_t(v.height());
  if (pixels > kMaxImagePixels) {
    return Fail(fmt::format("image of {}×{} pixels is above the limit of 100 megapixels", v.width(), v.height()),
                std::string(kTooLargeKind));
  }
  return Ok();
}

// ---- what a decode holds ----

// Rows of the loaded image in flight at once, as measured for wide images on two threads: the
// loader's line cache and the resampler's window, or the resampler's alone when the decoder
// hands on an image it holds whole.
constexpr int64_t kRowsInFlight = 2048;
constexpr int64_t kRowsInFlightFromMemory = 1024;

uint32_t BE16(std::string_view b, size_t at) {
  return (uint32_t(uint8_t(b[at])) << 8) | uint8_t(b[at + 1]);
}
uint32_t LE32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) | (uint32_t(uint8_t(b[at + 1])) << 8) | (uint32_t(uint8_t(b[at + 2])) << 16) |
         (uint32_t(uint8_t(b[at + 3])) << 24);
}

// A progressive JPEG is decoded through the DCT coefficients of the whole image, two bytes for
// each of the 64 of every block of every component, whatever the shrink; 0 for a baseline file
// (its blocks are decoded row by row) and for a file whose frame header cannot be found.
int64_t ProgressiveCoefficients(std::string_view b) {
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (uint8_t(b[at]) != 0xFF) return 0;
    const uint8_t m = uint8_t(b[at + 1]);
    if (m == 0xFF) {  // fill byte
      at++;
      continue;
    }
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // markers without a length
      at += 2;
      continue;
    }
    if (m == 0xD9 || m == 0xDA) return 0;  // the scan starts before any frame header
    const size_t len = BE16(b, at + 2);
    if (len < 2 || at + 2 + len > b.size()) return 0;
    const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
    if (!frame) {
      at += 2 + len;
      continue;
    }
    const bool progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
    if (!progressive || len < 8) return 0;
    const int64_t h = BE16(b, at + 5), w = BE16(b, at + 7);
    const size_t n = uint8_t(b[at + 9]);
    if (len < 8 + 3 * n) return 0;
    int hmax = 1, vmax = 1;
    for (size_t c = 0; c < n; c++) {
      const uint8_t hv = uint8_t(b[at + 11 + 3 * c]);
      hmax = std::max(hmax, hv >> 4);
      vmax = std::max(vmax, hv & 15);
    }
    int64_t blocks = 0;
    for (size_t c = 0; c < n; c++) {
      const uint8_t hv = uint8_t(b[at + 11 + 3 * c]);
      const int64_t cw = (w * std::max(1, hv >> 4) + hmax - 1) / hmax;
      const int64_t ch = (h * std::max(1, hv & 15) + vmax - 1) / vmax;
      blocks += ((cw + 7) / 8 + 1) * ((ch + 7) / 8 + 1);
    }
    return blocks * 64 * 2;
  }
  return 0;
}

// What libwebp keeps of the whole image beside its output rows: a lossless (or animated) image
// is decoded into whole 32-bit pixels, and an alpha channel into a plane of its own (through
// whole 32-bit pixels too when it is compressed).
int64_t WebPWhole(std::string_view b, int64_t pixels) {
  int64_t held = 0;
  size_t at = 12;
  for (int chunks = 0; chunks < 64 && at + 8 <= b.size(); chunks++) {
    const std::string_view fourcc = b.substr(at, 4);
    const uint64_t len = LE32(b, at + 4);
    if (fourcc == "VP8L" || fourcc == "ANIM") held = std::max(held, pixels * 4);
    if (fourcc == "ALPH") {
      const bool compressed = at + 8 < b.size() && (uint8_t(b[at + 8]) & 3) != 0;
      held += pixels * (compressed ? 5 : 1);
    }
    if (fourcc == "VP8 " || fourcc == "VP8L") break;  // the image data: nothing of interest follows
    at += 8 + len + (len & 1);
  }
  return held;
}

// The bytes a decode holds at its peak, reckoned from the header `head` (full size) for the image
// loaded at lw×lh (after any shrink on load) and scaled to tw×th.
int64_t HeldBytes(std::string_view bytes, Format f, const VImage& head, int64_t lw, int64_t lh, int64_t tw,
                  int64_t th) {
  const int64_t pixels = int64_t(head.width()) * head.height();
  const int64_t bands = head.bands();
  const int64_t sample = int64_t(vips_format_sizeof(head.format()));
  const int64_t out_bands = head.has_alpha() ? 4 : 3;
  int64_t whole = 0;  // what the decoder keeps of the whole image
  switch (f) {
    case Format::kPNG:
      // An interlaced PNG is read whole before its first row is handed on.
      if (head.get_typeof("interlaced") != 0 && head.get_int("interlaced") != 0) whole = pixels * bands * sample;
      break;
    case Format::kGIF: whole = pixels * 4; break;  // the frame, as 8-bit RGBA
    case Format::kWebP: whole = lw * lh * 4 + WebPWhole(bytes, pixels); break;
    case Format::kHEIC: whole = pixels * (bands + 3) * sample; break;  // YCbCr planes and RGB
    default: break;
  }
  const int64_t rows = whole > 0 ? kRowsInFlightFromMemory : kRowsInFlight;
  int64_t held = whole + std::min(lh, rows) * lw * bands * sample + tw * th * out_bands;
  if (f == Format::kJPEG) held += ProgressiveCoefficients(bytes);
  return held;
}

// ---- the shares of the decode budget ----

class DecodeBudget {
 public:
  // A share of `bytes`, held until the result is let go; nullptr when it did not come free within
  // the wait, or at once when kDecodeMaxWaiting others wait for theirs already.
  std::shared_ptr<const void> Take(int64_t bytes, std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    auto fits = [&] { return in_use_ + bytes <= kDecodeMemoryBudget; };
    if (work::WaitAtGate(lock, cv_, waiting_, kDecodeMaxWaiting, wait, fits) != work::Turn::kReady) return nullptr;
    in_use_ += bytes;
    running_++;
    return std::shared_ptr<const void>(this, [bytes](const void* p) {
      const_cast<DecodeBudget*>(static_cast<const DecodeBudget*>(p))->Give(bytes);
    });
  }
  int64_t InUse() {
    std::lock_guard lock(mu_);
    return in_use_;
  }
  int Waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  void Give(int64_t bytes) {
    bool last = false;
    {
      std::lock_guard lock(mu_);
      in_use_ -= bytes;
      last = --running_ == 0;
    }
    cv_.notify_all();
    if (last) malloc_trim(0);
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t in_use_ = 0;
  int running_ = 0;
  int waiting_ = 0;
};

DecodeBudget& Budget() {
  static DecodeBudget* budget = new DecodeBudget;
  return *budget;
}

std::atomic<int64_t>& DecodeWaitMs() {
  static std::atomic<int64_t> wait{kDecodeWait.count()};
  return wait;
}

// The size that resizeImageMax gives an image of w×h for the longer side max.
std::pair<int, int> Fitted(int w, int h, int max) {
  const double s = std::min(double(max) / w, double(max) / h);
  return {std::max(1, int(w * s)), std::max(1, int(h * s))};
}

// Scales v to exactly tw×th with Catmull-Rom resampling; lazily, nothing is computed here.
VImage ScaleTo(const VImage& v, int tw, int th) {
  VImage out = v.resize(double(tw) / v.width(), VImage::option()
                                                   ->set("vscale", double(th) / v.height())
                                                   ->set("kernel", VIPS_KERNEL_CUBIC));
  // Rounding inside the resampler can leave a pixel too many or too few.
  if (out.width() > tw || out.height() > th) {
    out = out.crop(0, 0, std::min(out.width(), tw), std::min(out.height(), th));
  }
  if (out.width() < tw || out.height() < th) {
    out = out.embed(0, 0, tw, th, VImage::option()->set("extend", VIPS_EXTEND_COPY));
  }
  return out;
}

// The image of a blob through the decoder of its format; lazily, nothing is decoded here.
VImage OpenAs(VipsBlob* blob, Format f, vips::VOption* opts) {
  switch (f) {
    case Format::kJPEG: return VImage::jpegload_buffer(blob, opts);
    case Format::kPNG: return VImage::pngload_buffer(blob, opts);
    case Format::kGIF: return VImage::gifload_buffer(blob, opts);
    case Format::kWebP: return VImage::webpload_buffer(blob, opts);
    case Format::kBMP: return VImage::magickload_buffer(blob, opts);
    case Format::kTIFF: return VImage::tiffload_buffer(blob, opts);
    case Format::kHEIC: return VImage::heifload_buffer(blob, opts);
    case Format::kUnknown: break;
  }
  throw vips::VError("unknown image format");
}

// Decodes the file; with max_side above 0, an image larger than that is scaled down while it
// is read (top to bottom, JPEG and WebP shrinking on load), so its full size is never held in
// memory where the format allows. The decode first takes its share of the budget.
Result<Image> Load(std::string_view bytes, Format f, int max_side, const HeldBeside& beside) {
  Blob blob(bytes);
  try {
    auto open = [&](bool sequential, int shrink, double scale) {
      auto opts = VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR);
      if (sequential) opts->set("access", VIPS_ACCESS_SEQUENTIAL);
      if (shrink > 1) opts->set("shrink", shrink);
      if (scale < 1) opts->set("scale", scale);
      return OpenAs(blob.blob, f, opts);
    };
    if (f == Format::kUnknown) return Fail("unknown image format");
    const bool scaled = max_side > 0;
    VImage v = open(scaled, 1, 1);  // the header only: nothing is decoded yet
    if (auto st = CheckPixels(v); !st) return tl::unexpected(st.error());
    const int w = v.width(), h = v.height();
    const bool whole = !scaled || (w <= max_side && h <= max_side);
    const auto [tw, th] = whole ? std::pair(w, h) : Fitted(w, h, max_side);
    // JPEG drops whole factors of two while it decodes its blocks, WebP scales while it decodes,
    // each as long as at least twice the target stays for the resampler.
    int shrink = 1;
    double scale = 1;
    int64_t lw = w, lh = h;
    if (!whole && f == Format::kJPEG) {
      while (shrink < 8 && w / (shrink * 2) >= 2 * tw && h / (shrink * 2) >= 2 * th) shrink *= 2;
      lw = (w + shrink - 1) / shrink, lh = (h + shrink - 1) / shrink;
    } else if (!whole && f == Format::kWebP) {
      const double s = 2.0 * std::max(double(tw) / w, double(th) / h);
      if (s < 1) {
        scale = s;
        lw = int64_t(std::ceil(w * s)), lh = int64_t(std::ceil(h * s));
      }
    }
    const int out_bands = v.has_alpha() ? 4 : 3;
    const int64_t need = HeldBytes(bytes, f, v, lw, lh, tw, th) + (beside ? beside(tw, th, out_bands) : 0);
    if (need > kDecodeMemoryBudget) {
      return Fail(fmt::format("image of {}×{} pixels needs {} MB to decode, above the limit of {} MB", w, h,
                              need >> 20, kDecodeMemoryBudget >> 20),
                  std::string(kTooLargeKind));
    }
    std::shared_ptr<const void> share = Budget().Take(need, std::chrono::milliseconds(DecodeWaitMs().load()));
    if (!share) return Fail("too many large images are being decoded", std::string(kBusyKind));
    // The result keeps its share while it lives when it is whole or the caller adds to it.
    std::shared_ptr<const void> kept = (!scaled || beside) ? share : nullptr;
    if (shrink > 1 || scale < 1) v = open(true, shrink, scale);
    if (whole) return Image(Materialise(v), std::move(kept));
    return Image(Evaluate(ScaleTo(Standard(v), tw, th)), std::move(kept));
  } catch (const vips::VError& e) {
    return Fail(VipsErrorText(e), work::Stopping() ? std::string(kStoppedKind) : std::string());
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
    // Each evaluation gets few threads: every thread keeps buffers of a whole strip of the
    // image, which for a 10000-pixel-wide photo come to tens of megabytes per step, and the
    // decoders that read top to bottom gain nothing from more.
    vips_concurrency_set(kVipsThreads);
  });
}

Result<Image> decodeImageMax(std::string_view bytes, int max_side, const HeldBeside& beside) {
  EnsureVips();
  const Format f = Sniff(bytes);
  auto first = Load(bytes, f, max_side, beside);
  if (first || first.error().kind == kBusyKind || first.error().kind == kTooLargeKind ||
      first.error().kind == kStoppedKind) {
    return first;
  }
  // Any ISO base media file (HEIF of another brand) gets the HEIF decoder as a second chance.
  if (IsISOBaseMedia(bytes)) {
    auto heif = Load(bytes, Format::kHEIC, max_side, beside);
    if (heif || heif.error().kind == kBusyKind || heif.error().kind == kTooLargeKind) return heif;
  }
  return first;
}

Result<Image> decodeImageBytes(std::string_view bytes) { return decodeImageMax(bytes, 0); }

Result<std::pair<int, int>> imageSize(std::string_view bytes) {
  EnsureVips();
  auto head = [&](Format f) -> Result<std::pair<int, int>> {
    if (f == Format::kUnknown) return Fail("unknown image format");
    Blob blob(bytes);
    try {
      VImage v = OpenAs(blob.blob, f, VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
      return std::pair(v.width(), v.height());
    } catch (const vips::VError& e) {
      return Fail(VipsErrorText(e));
    }
  };
  auto first = head(Sniff(bytes));
  if (!first && IsISOBaseMedia(bytes)) {
    if (auto heif = head(Format::kHEIC)) return heif;
  }
  return first;
}

Image resizeImageMax(const Image& img, int max) {
  if (img.Empty() || max < 1) return img;
  const int w = img.Width(), h = img.Height();
  if (w <= max && h <= max) return img;
  const auto [tw, th] = Fitted(w, h, max);
  try {
    return Image(Evaluate(ScaleTo(img.V(), tw, th)));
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
  return prepareImageBytes(bytes);
}

Result<std::string> prepareImageBytes(std::string_view bytes) {
  auto img = decodeImageMax(bytes, kPreparedMaxSide);
  if (!img) return Wrap("decode image", img.error());
  std::string error;
  std::string b64 = Base64JPEG(*img, kPreparedQuality, &error);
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

std::string_view pdfFailureMessage(const Error& e) {
  return e.kind == kBusyKind ? "ocr.err.busy" : "ocr.err.bad_pdf";
}

bool IsPDFBytes(std::string_view bytes) { return bytes.size() > 3 && bytes.substr(0, 4) == "%PDF"; }

// ---- the gate ----

PDFPool::Lease::~Lease() {
  if (pool_) pool_->Release();
}

Result<PDFPool::Lease> PDFPool::Acquire(std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  switch (work::WaitAtGate(lock, cv_, waiting_, max_waiting_, wait, [&] { return free_ > 0; })) {
    case work::Turn::kReady: break;
    case work::Turn::kFull: return Fail("too many PDF operations are waiting", std::string(kBusyKind));
    case work::Turn::kTimedOut:
      return Fail(fmt::format("no free PDF instance within {} s", wait.count() / 1000.0), std::string(kBusyKind));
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

int PDFPool::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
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
//
// Every PDF is read in a worker process: this executable started again with kWorkerEnv set,
// which does its one operation before main and ends. A document whose page takes too long (a
// content stream that inflates to gigabytes) is killed at the bound, and so is every worker once
// the program stops; a reader that crashes takes only its worker with it.

namespace {

constexpr const char* kWorkerEnv = "KAMVORAL_PDF_WORKER";
constexpr const char* kSpanEnv = "KAMVORAL_PDF_SPAN";  // "offset length" of the document on fd 0
constexpr int kWorkerFailed = 3;                    // exit status: the output is the error text
constexpr size_t kMaxWorkerOutput = 64u << 20;      // a page's JPEG stays far below this
constexpr rlim_t kWorkerAddressSpace = 2ull << 30;  // bytes of memory a worker may map

std::atomic<int64_t>& InstanceWaitMs() {
  static std::atomic<int64_t> wait{kPDFInstanceWait.count()};
  return wait;
}

std::atomic<int64_t>& WorkBoundMs() {
  static std::atomic<int64_t> bound{kPDFWorkBound.count()};
  return bound;
}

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

Result<int> CountInWorker(std::string_view pdf) {
  Blob blob(pdf);
  auto n = OpenPDF(blob);
  if (!n) return Wrap("open pdf", n.error());
  if (*n < 0) return Fail("page count: negative page count");
  return *n;
}

Result<std::string> RenderInWorker(std::string_view pdf, int page) {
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
  auto jpeg = EncodeJPEG(resizeImageMax(rendered, kPreparedMaxSide), kPreparedQuality);
  if (!jpeg) return Fail("encode jpeg: " + jpeg.error().message);
  return std::move(*jpeg);
}

// The worker's side: the document on standard input, the answer on standard output.
int RunWorker(std::string_view mode) {
  if (const int64_t ms = WorkBoundMs().load(); ms > 0) {
    const rlim_t seconds = static_cast<rlim_t>(ms / 1000 + 2);
    rlimit cpu{seconds, seconds + 1};
    setrlimit(RLIMIT_CPU, &cpu);
  }
#if !defined(KV_SANITIZED_BUILD)
  rlimit as{kWorkerAddressSpace, kWorkerAddressSpace};
  setrlimit(RLIMIT_AS, &as);
#endif
  // The document is a stretch of the file on standard input, mapped rather than copied.
  std::string_view pdf;
  uint64_t offset = 0, length = 0;
  if (const char* span = std::getenv(kSpanEnv)) std::sscanf(span, "%" SCNu64 " %" SCNu64, &offset, &length);
  const uint64_t page_size = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t start = offset - offset % page_size;
  if (length > 0) {
    void* m = mmap(nullptr, length + (offset - start), PROT_READ, MAP_PRIVATE, 0, static_cast<off_t>(start));
    if (m == MAP_FAILED) {
      files::WriteAll(1, fmt::format("open pdf: map the document: {}", std::strerror(errno)));
      return kWorkerFailed;
    }
    pdf = std::string_view(static_cast<const char*>(m) + (offset - start), length);
  }
  EnsureVips();
  vips_concurrency_set(1);
  Result<std::string> out = Fail("unknown worker operation");
  if (mode == "count") {
    auto n = CountInWorker(pdf);
    if (n) {
      out = std::to_string(*n);
    } else {
      out = tl::unexpected(n.error());
    }
  } else if (mode.substr(0, 7) == "render ") {
    auto page = str::ParseInt(mode.substr(7));
    if (page) out = RenderInWorker(pdf, static_cast<int>(*page));
  }
  const bool ok = out.has_value();
  files::WriteAll(1, ok ? *out : out.error().message);
  return ok ? 0 : kWorkerFailed;
}

// A worker process takes over before main when it was started as one.
[[maybe_unused]] const bool kWorkerStarted = [] {
  const char* mode = std::getenv(kWorkerEnv);
  if (mode == nullptr) return false;
  _exit(RunWorker(mode));
}();

// Runs one operation in a worker within the bound. `context` prefixes the errors made here.
Result<std::string> InWorker(std::string_view mode, const Document& pdf, std::string_view context) {
  if (work::Stopping()) return Fail(std::string(context) + ": the program is stopping");
  auto failed = [&](std::string_view what) {
    return Fail(fmt::format("{}: {}: {}", context, what, std::strerror(errno)));
  };
  // A document in a file of its own goes to the worker as that file; bytes in memory are written
  // to one first.
  int input = -1;
  uint64_t offset = 0;
  if (pdf.fd >= 0) {
    input = fcntl(pdf.fd, F_DUPFD_CLOEXEC, 3);
    offset = pdf.offset;
    if (input < 0) return failed("start PDF reader");
  } else {
    input = memfd_create("kamvoral-pdf", MFD_CLOEXEC);
    if (input < 0) return failed("start PDF reader");
    if (!files::WriteAll(input, pdf.bytes)) {
      close(input);
      return failed("start PDF reader");
    }
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(input);
    return failed("start PDF reader");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);  // poppler's complaints

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, kWorkerEnv, std::strlen(kWorkerEnv)) != 0 && std::strncmp(*e, kSpanEnv, std::strlen(kSpanEnv)) != 0) {
      env_text.emplace_back(*e);
    }
  }
  env_text.push_back(fmt::format("{}={}", kWorkerEnv, mode));
  env_text.push_back(fmt::format("{}={} {}", kSpanEnv, offset, pdf.bytes.size()));
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char arg0[] = "kamvoral-pdf";
  char* argv[] = {arg0, nullptr};

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(input);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    errno = rc;
    return failed("start PDF reader");
  }

  const auto bound = std::chrono::milliseconds(WorkBoundMs().load());
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string output;
  bool over_bound = false, stopped = false, too_much = false;
  char buf[65536];
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      over_bound = true;
      break;
    }
    if (work::Stopping()) {
      stopped = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    pollfd p{out[0], POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 50)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the worker is done
    output.append(buf, static_cast<size_t>(n));
    if (output.size() > kMaxWorkerOutput) {
      too_much = true;
      break;
    }
  }
  close(out[0]);
  if (over_bound || stopped || too_much) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (stopped) return Fail(std::string(context) + ": the program is stopping");
  if (over_bound || (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)) {
    return Fail(fmt::format("{}: the document takes more than {} s to read", context, bound.count() / 1000.0),
                std::string(kOverBoundKind));
  }
  if (too_much) return Fail(std::string(context) + ": the PDF reader answered too much");
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kWorkerFailed) return Fail(output);
  if (WIFSIGNALED(status)) {
    return Fail(fmt::format("{}: the PDF reader ended with signal {}", context, WTERMSIG(status)));
  }
  return Fail(fmt::format("{}: the PDF reader ended with status {}", context, WEXITSTATUS(status)));
}

}  // namespace

Result<int> pdfPageCount(const Document& pdf) {
  auto lease = pdfInstance(std::chrono::milliseconds(InstanceWaitMs().load()));
  if (!lease) return tl::unexpected(lease.error());
  auto out = InWorker("count", pdf, "open pdf");
  if (!out) return tl::unexpected(out.error());
  auto n = str::ParseInt(*out);
  if (!n) return Fail("page count: no page count");
  return static_cast<int>(*n);
}

Result<std::string> renderPDFPageJPEG(const Document& pdf, int page) {
  auto lease = pdfInstance(std::chrono::milliseconds(InstanceWaitMs().load()));
  if (!lease) return tl::unexpected(lease.error());
  auto jpeg = InWorker(fmt::format("render {}", page), pdf, fmt::format("render page {}", page));
  if (!jpeg) return tl::unexpected(jpeg.error());
  return settings::EncodeBase64(*jpeg);
}

namespace testing {
void SetPDFWorkBound(std::chrono::milliseconds bound) { WorkBoundMs() = bound.count(); }
void SetPDFInstanceWait(std::chrono::milliseconds wait) { InstanceWaitMs() = wait.count(); }
void SetDecodeBound(std::chrono::milliseconds bound) { DecodeBoundMs() = bound.count(); }
void SetDecodeWait(std::chrono::milliseconds wait) { DecodeWaitMs() = wait.count(); }
std::shared_ptr<const void> TakeDecodeBudget(int64_t bytes) {
  return Budget().Take(bytes, std::chrono::milliseconds(DecodeWaitMs().load()));
}
int64_t DecodeBudgetInUse() { return Budget().InUse(); }
int DecodesWaiting() { return Budget().Waiting(); }
Result<int> CountPagesHere(std::string_view pdf) {
  EnsureVips();
  return CountInWorker(pdf);
}
}  // namespace testing

}  // namespace kamvoral::tco::scan
