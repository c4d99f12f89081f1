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
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/base/work.h"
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
    return Fail(fmt::format("image of {}×{} pixels is above the limit of 100 megapixels", v.width(), v.height()));
  }
  return Ok();
}

// ---- the turns of large decodes ----

// At most kLargeDecodes images above kLargeImagePixels are decoded (and held whole) at once;
// when the last of a burst is done, the freed memory goes back to the system.
class LargeDecodes {
 public:
  std::shared_ptr<const void> Take() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kLargeDecodeWait, [&] { return running_ < kLargeDecodes; })) return nullptr;
    running_++;
    return std::shared_ptr<const void>(this, [](const void* p) {
      const_cast<LargeDecodes*>(static_cast<const LargeDecodes*>(p))->Give();
    });
  }
  int Running() {
    std::lock_guard lock(mu_);
    return running_;
  }

 private:
  void Give() {
    bool last = false;
    {
      std::lock_guard lock(mu_);
      last = --running_ == 0;
    }
    cv_.notify_one();
    if (last) malloc_trim(0);
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};

LargeDecodes& Large() {
  static LargeDecodes* turns = new LargeDecodes;
  return *turns;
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

// Decodes the file; with max_side above 0, an image larger than that is scaled down while it
// is read (top to bottom, JPEG shrinking on load), so its full size is never held in memory.
Result<Image> Load(std::string_view bytes, Format f, int max_side = 0) {
  Blob blob(bytes);
  try {
    auto open = [&](bool sequential, int shrink) {
      auto opts = VImage::option()->set("fail_on", VIPS_FAIL_ON_ERROR);
      if (sequential) opts->set("access", VIPS_ACCESS_SEQUENTIAL);
      if (shrink > 1) opts->set("shrink", shrink);
      switch (f) {
        case Format::kJPEG: return VImage::jpegload_buffer(blob.blob, opts);
        case Format::kPNG: return VImage::pngload_buffer(blob.blob, opts);
        case Format::kGIF: return VImage::gifload_buffer(blob.blob, opts);
        case Format::kWebP: return VImage::webpload_buffer(blob.blob, opts);
        case Format::kBMP: return VImage::magickload_buffer(blob.blob, opts);
        case Format::kTIFF: return VImage::tiffload_buffer(blob.blob, opts);
        case Format::kHEIC: return VImage::heifload_buffer(blob.blob, opts);
        case Format::kUnknown: break;
      }
      throw vips::VError("unknown image format");
    };
    if (f == Format::kUnknown) return Fail("unknown image format");
    const bool scaled = max_side > 0;
    VImage v = open(scaled, 1);  // the header only: nothing is decoded yet
    if (auto st = CheckPixels(v); !st) return tl::unexpected(st.error());
    const int w = v.width(), h = v.height();
    std::shared_ptr<const void> turn;
    if (int64_t(w) * h > kLargeImagePixels) {
      turn = Large().Take();
      if (!turn) return Fail("too many large images are being decoded", std::string(kBusyKind));
    }
    if (!scaled || (w <= max_side && h <= max_side)) {
      // Held whole: a large image keeps its turn for as long as it lives.
      return Image(Materialise(v), max_side > 0 ? nullptr : std::move(turn));
    }
    const auto [tw, th] = Fitted(w, h, max_side);
    if (f == Format::kJPEG) {
      // The decoder drops whole factors of two on its own while at least twice the target
      // stays for the resampler.
      int shrink = 1;
      while (shrink < 8 && w / (shrink * 2) >= 2 * tw && h / (shrink * 2) >= 2 * th) shrink *= 2;
      if (shrink > 1) v = open(true, shrink);
    }
    return Image(Evaluate(ScaleTo(Standard(v), tw, th)));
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
    // Each evaluation gets few threads: every thread keeps buffers of a whole strip of the
    // image, which for a 10000-pixel-wide photo come to tens of megabytes per step, and the
    // decoders that read top to bottom gain nothing from more.
    vips_concurrency_set(kVipsThreads);
  });
}

Result<Image> decodeImageMax(std::string_view bytes, int max_side) {
  EnsureVips();
  const Format f = Sniff(bytes);
  auto first = Load(bytes, f, max_side);
  if (first || first.error().kind == kBusyKind) return first;
  // Any ISO base media file (HEIF of another brand) gets the HEIF decoder as a second chance.
  if (IsISOBaseMedia(bytes)) {
    if (auto heif = Load(bytes, Format::kHEIC, max_side)) return heif;
  }
  return first;
}

Result<Image> decodeImageBytes(std::string_view bytes) { return decodeImageMax(bytes, 0); }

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
  if (!cv_.wait_for(lock, wait, [&] { return free_ > 0; })) {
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
  std::string pdf;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pdf.append(buf, static_cast<size_t>(n));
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
Result<std::string> InWorker(std::string_view mode, std::string_view pdf, std::string_view context) {
  if (work::Stopping()) return Fail(std::string(context) + ": the program is stopping");
  auto failed = [&](std::string_view what) {
    return Fail(fmt::format("{}: {}: {}", context, what, std::strerror(errno)));
  };
  int input = memfd_create("kamvoral-pdf", MFD_CLOEXEC);
  if (input < 0) return failed("start PDF reader");
  if (!files::WriteAll(input, pdf) || lseek(input, 0, SEEK_SET) != 0) {
    close(input);
    return failed("start PDF reader");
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
    if (std::strncmp(*e, kWorkerEnv, std::strlen(kWorkerEnv)) != 0) env_text.emplace_back(*e);
  }
  env_text.push_back(fmt::format("{}={}", kWorkerEnv, mode));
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

Result<int> pdfPageCount(std::string_view pdf) {
  auto lease = pdfInstance(std::chrono::milliseconds(InstanceWaitMs().load()));
  if (!lease) return tl::unexpected(lease.error());
  auto out = InWorker("count", pdf, "open pdf");
  if (!out) return tl::unexpected(out.error());
  auto n = str::ParseInt(*out);
  if (!n) return Fail("page count: no page count");
  return static_cast<int>(*n);
}

Result<std::string> renderPDFPageJPEG(std::string_view pdf, int page) {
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
Result<int> CountPagesHere(std::string_view pdf) {
  EnsureVips();
  return CountInWorker(pdf);
}
}  // namespace testing

}  // namespace kamvoral::tco::scan
