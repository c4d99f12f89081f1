// Document images and PDF pages as the scans and the intake need them: images decoded by their
// leading bytes (HEIC and other HEIF files through libheif), scaled down and re-encoded as JPEG;
// PDF files counted and single pages rendered through libvips (poppler), at most four PDF
// operations at once.
//
//   auto img = scan::decodeImageBytes(bytes);             // Result<Image>
//   auto small = scan::resizeImageMax(*img, 240);
//   auto jpeg = scan::EncodeJPEG(small, 70);              // Result<std::string>, the JPEG bytes
//   auto pages = scan::pdfPageCount(pdf);                 // Result<int>
//   auto page0 = scan::renderPDFPageJPEG(pdf, 0);         // Result<std::string>, base64
//
// A prepared image and a rendered page are the standard base64 (padded) of a JPEG of quality 88
// whose longer side is at most 1600 pixels, without a data-URI prefix.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <vips/vips8>

#include "features/tco/scan/document.h"
#include "internal/base/result.h"

namespace kamvoral::tco::scan {

// Images above this many pixels are refused from their header, before any pixel is decoded.
inline constexpr int64_t kMaxImagePixels = 100'000'000;

// The decodes that run at one time hold at most this many bytes together, each as reckoned from
// its file's header before any pixel is decoded: the rows in flight, the decoded result, what
// the decoder keeps of the whole image (an interlaced PNG, the coefficients of a progressive
// JPEG, a GIF frame, a lossless WebP, a HEIF image) and what the caller makes of it beside (a
// turned copy). A decode waits up to kDecodeWait for its share and then fails with kind
// kBusyKind; one whose share alone is above the budget fails at once with kind kTooLargeKind, as
// an image above kMaxImagePixels does. Once the last running decode is done, the freed memory
// goes back to the system. At most kDecodeMaxWaiting decodes wait at once: one more whose share
// is not free fails with kind kBusyKind at once. A wait leaves the work thread's turn to other
// work (work::Blocking).
inline constexpr int64_t kDecodeMemoryBudget = 360ll << 20;
inline constexpr std::chrono::milliseconds kDecodeWait{60000};
inline constexpr int kDecodeMaxWaiting = 8;
inline constexpr std::string_view kTooLargeKind = "too_large";

// An image that takes longer than this to decode (or to scale) fails.
inline constexpr std::chrono::milliseconds kDecodeBound{30000};

inline constexpr int kPreparedMaxSide = 1600;  // images and pages sent to or shown from the scans
inline constexpr int kPreparedQuality = 88;
inline constexpr double kPDFRenderDPI = 150;

// At most this many PDF operations run at the same time; another waits this long for a turn,
// and while this many wait, one more is refused at once.
inline constexpr int kPDFMaxInstances = 4;
inline constexpr std::chrono::milliseconds kPDFInstanceWait{30000};
inline constexpr int kPDFMaxWaiting = 2 * kPDFMaxInstances;

// A PDF is read in a worker process that is killed when it takes longer than this: a page
// over the bound is refused like an unreadable document.
inline constexpr std::chrono::milliseconds kPDFWorkBound{10000};

// Error kinds: every PDF turn was taken for the whole wait (the gate is full), and a document
// that took longer than the bound.
inline constexpr std::string_view kBusyKind = "busy";
inline constexpr std::string_view kOverBoundKind = "over_bound";
// A decode that the program's stop ended (or that began after it): nothing is wrong with the file.
inline constexpr std::string_view kStoppedKind = "stopped";

// A decoded image: 8-bit sRGB (with alpha when the file had one), its pixels in memory. The
// pixels are as stored in the file: an orientation tag is not applied.
class Image {
 public:
  Image() = default;
  // share: what the image holds while it lives (its share of the decode budget), or nullptr.
  explicit Image(vips::VImage img, std::shared_ptr<const void> share = nullptr)
      : img_(std::move(img)), share_(std::move(share)) {}
  int Width() const { return img_.width(); }
  int Height() const { return img_.height(); }
  bool Empty() const { return img_.is_null(); }
  const vips::VImage& V() const { return img_; }

 private:
  vips::VImage img_;
  std::shared_ptr<const void> share_;
};

// The bytes a caller makes from a decoded image of w×h pixels and `bands` 8-bit bands while it
// holds the image (a turned copy), counted in the decode's share of the budget.
using HeldBeside = std::function<int64_t(int w, int h, int bands)>;

// The message of a libvips failure on one line ("libvips failed" when it gave none).
std::string VipsErrorText(const vips::VError& e);

// The catalogue message of a failed PDF operation: "ocr.err.busy" when every PDF turn stayed
// taken for the whole wait, else "ocr.err.bad_pdf" (a page over the bound included).
std::string_view pdfFailureMessage(const Error& e);

// Starts libvips once for the process; every function here calls it. Safe from any thread.
void EnsureVips();

// Decodes the bytes of an image file. The format is recognised by its leading bytes: JPEG, PNG,
// GIF, WebP, BMP, TIFF, and HEIC whose brand at bytes 8 to 11 is "heic"; when that fails and the
// file is an ISO base media file ("ftyp" at bytes 4 to 7, at least 12 bytes, any brand), the HEIF
// decoder is tried; otherwise the first failure is returned ("unknown image format" for bytes of
// no known format). PDF files are not images here. An image above kMaxImagePixels fails with
// "image of W×H pixels is above the limit of 100 megapixels", and one whose decode would hold
// more than kDecodeMemoryBudget with "image of W×H pixels needs N MB to decode, above the limit
// of M MB" (both of kind kTooLargeKind); "too many large images are being decoded" (kind
// kBusyKind) when its share of the budget did not come free within kDecodeWait, or at once when
// kDecodeMaxWaiting decodes wait already.
Result<Image> decodeImageBytes(std::string_view bytes);

// The width and height of an image file as its header gives them, nothing decoded (the errors
// of decodeImageBytes for a file of no known format).
Result<std::pair<int, int>> imageSize(std::string_view bytes);

// decodeImageBytes, scaled down to at most max_side on the longer side as resizeImageMax does
// (max_side 0: not scaled). A larger image is scaled while it is read, top to bottom (a JPEG
// also shrinks while its blocks are decoded, a WebP while it is decoded), so it is never held at
// its full size when its format can be read so. The image holds its share of the budget while
// it lives when it was not scaled or when `beside` adds to it.
Result<Image> decodeImageMax(std::string_view bytes, int max_side, const HeldBeside& beside = nullptr);

// The image itself when neither side exceeds max; otherwise scaled by the smaller of
// max/width and max/height (each side cut to an integer, at least 1 pixel) with Catmull-Rom
// resampling. Never enlarges, never fails.
Image resizeImageMax(const Image& img, int max);

// The image as a baseline JPEG of the quality (1 to 100) without metadata; an alpha channel is
// flattened onto white.
Result<std::string> EncodeJPEG(const Image& img, int quality);

// Reads a whole image file, decodes it, scales it to at most 1600 pixels on the longer side and
// returns the base64 of its JPEG of quality 88. Errors: "read image: …", "decode image: …",
// "encode jpeg: …".
Result<std::string> prepareImage(std::istream& in);
// prepareImage of bytes already at hand (in memory or in a mapped file), without a copy.
Result<std::string> prepareImageBytes(std::string_view bytes);

// Whether a file is a PDF: when declared_type is "application/pdf" (any letter case) without
// reading; otherwise when its first 4 bytes, read once, are "%PDF". The reader may have moved by
// up to 4 bytes: the caller rewinds it before reading the file again.
bool isPDFFile(std::istream& in, std::string_view declared_type);

// Bytes already in memory are a PDF when they are longer than 3 bytes and begin with "%PDF".
bool IsPDFBytes(std::string_view bytes);

// The number of pages of a PDF, read in a worker process within kPDFWorkBound. Errors: "init
// pdfium: …" and "get pdfium instance: …" (kind kBusyKind when the gate stayed full) from the
// gate (pdfInstance), "open pdf: …" for a corrupt or encrypted file (no password is given) or
// one over the bound (kind kOverBoundKind), "page count: …".
// A document in an open file is read by the worker from that file.
Result<int> pdfPageCount(const Document& pdf);

// Renders one page (0-based) and returns the base64 of its JPEG of quality 88. The page is
// rendered at 150 DPI, or at the lower resolution at which its longer side comes to 1600
// pixels, so a page with a huge media box never makes a huge bitmap; the page is rendered in a
// worker process within kPDFWorkBound. Errors: as pdfPageCount for the gate and "open pdf: …",
// then "render page N: …" (a page beyond the document and one over the bound included),
// "encode jpeg: …".
Result<std::string> renderPDFPageJPEG(const Document& pdf, int page);

// The gate around the PDF operations: at most kPDFMaxInstances leases are out at once. A lease
// is returned when it is destroyed.
class PDFPool {
 public:
  class Lease {
   public:
    Lease(Lease&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();

   private:
    friend class PDFPool;
    explicit Lease(PDFPool* pool) : pool_(pool) {}
    PDFPool* pool_;
  };

  explicit PDFPool(int capacity, int max_waiting = kPDFMaxWaiting) : free_(capacity), max_waiting_(max_waiting) {}
  // A lease, waiting at most `wait` for one to come free; after that the error
  // "no free PDF instance within N s", and without a wait "too many PDF operations are
  // waiting" while max_waiting others wait already (both of kind kBusyKind).
  Result<Lease> Acquire(std::chrono::milliseconds wait);
  int InUse() const;
  int Waiting() const;

 private:
  void Release();
  int free_;
  const int max_waiting_;
  int in_use_ = 0;
  int waiting_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
};

// The one gate of the process, made on the first call. Making it checks that this build of
// libvips can load PDF files; the outcome, gate or error, stays for the life of the process.
Result<PDFPool*> pdfiumPool();

// One turn at the PDF engine: the gate from pdfiumPool (its error wrapped "init pdfium: …"), then
// a lease within `wait` ("get pdfium instance: …").
Result<PDFPool::Lease> pdfInstance(std::chrono::milliseconds wait = kPDFInstanceWait);

namespace testing {
// Makes the first pdfiumPool call of the process fail with this cause. Only for a test binary of
// its own: the failure stays for the life of the process.
void FailPDFPoolCreation(std::string cause);
// Sets the bound of one PDF operation (kPDFWorkBound unless a test sets another).
void SetPDFWorkBound(std::chrono::milliseconds bound);
// The page count as a PDF worker process takes it, in the calling process (for fuzzing).
Result<int> CountPagesHere(std::string_view pdf);
// Sets the bound of one image decode (kDecodeBound unless a test sets another).
void SetDecodeBound(std::chrono::milliseconds bound);
// Sets how long a decode waits for its share of the budget (kDecodeWait otherwise).
void SetDecodeWait(std::chrono::milliseconds wait);
// Takes bytes of the decode budget, as a decode would, until the result is let go; nullptr when
// they did not come free within the wait.
std::shared_ptr<const void> TakeDecodeBudget(int64_t bytes);
// The bytes of the budget taken now.
int64_t DecodeBudgetInUse();
// The decodes waiting for their share now.
int DecodesWaiting();
// Sets how long pdfPageCount and renderPDFPageJPEG wait for a turn (kPDFInstanceWait otherwise).
void SetPDFInstanceWait(std::chrono::milliseconds wait);
}  // namespace testing

}  // namespace kamvoral::tco::scan
