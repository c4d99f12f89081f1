#include "internal/assets/compress.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <list>
#include <memory>
#include <mutex>

#include "internal/base/strings.h"

namespace kamvoral::assets {

namespace {

constexpr int kBrotliQuality = 6;

// One zlib stream per thread and format, reset between bodies instead of set up anew.
class ZlibStream {
 public:
  explicit ZlibStream(bool gzip) {
    ok_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 8,
                       Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~ZlibStream() {
    if (ok_) deflateEnd(&zs_);
  }
  ZlibStream(const ZlibStream&) = delete;
  ZlibStream& operator=(const ZlibStream&) = delete;

  Result<std::string> Run(std::string_view in) {
    if (!ok_) return Fail("compress: zlib stream unavailable");
    deflateReset(&zs_);
    std::string out(deflateBound(&zs_, static_cast<uLong>(in.size())), '\0');
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    zs_.next_out = reinterpret_cast<Bytef*>(out.data());
    zs_.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs_, Z_FINISH);
    if (rc != Z_STREAM_END) return Fail("compress: zlib deflate failed");
    out.resize(out.size() - zs_.avail_out);
    return out;
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

struct ZstdCtx {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ~ZstdCtx() { ZSTD_freeCCtx(ctx); }
};

Result<std::string> Brotli(std::string_view in) {
  size_t n = BrotliEncoderMaxCompressedSize(in.size());
  if (n == 0) return Fail("compress: body too large for brotli");
  std::string out(n, '\0');
  if (!BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const uint8_t*>(in.data()), &n,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    return Fail("compress: brotli failed");
  }
  out.resize(n);
  return out;
}

Result<std::string> Zstd(std::string_view in) {
  thread_local ZstdCtx z;
  if (!z.ctx) return Fail("compress: zstd context unavailable");
  std::string out(ZSTD_compressBound(in.size()), '\0');
  size_t n = ZSTD_compressCCtx(z.ctx, out.data(), out.size(), in.data(), in.size(), ZSTD_CLEVEL_DEFAULT);
  if (ZSTD_isError(n)) return Fail(std::string("compress: zstd: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// q-value of one Accept-Encoding element ("gzip;q=0.5"); nullopt when it is malformed.
std::optional<double> QValue(std::string_view params) {
  double q = 1;
  for (std::string_view p : str::Split(params, ';')) {
    p = str::Trim(p);
    if (p.empty()) continue;
    size_t eq = p.find('=');
    if (eq == std::string_view::npos) continue;
    if (!str::EqualsFold(str::Trim(p.substr(0, eq)), "q")) continue;
    auto v = str::ParseDouble(str::Trim(p.substr(eq + 1)));
    if (!v || *v < 0 || *v > 1) return std::nullopt;
    q = *v;
  }
  return q;
}

void AddVary(http::Response& res) {
  std::string_view vary = res.headers.Get("Vary");
  if (vary.empty()) {
    res.headers.Set("Vary", "Accept-Encoding");
    return;
  }
  for (std::string_view v : str::Split(vary, ',')) {
    v = str::Trim(v);
    if (v == "*" || str::EqualsFold(v, "Accept-Encoding")) return;
  }
  res.headers.Set("Vary", std::string(vary) + ", Accept-Encoding");
}

// The offer of the handler, in the request context.
struct Offered {
  const PackedBody* body;
};

size_t SlotOf(Coding c) {
  switch (c) {
    case Coding::kBrotli: return 0;
    case Coding::kZstd: return 1;
    case Coding::kGzip: return 2;
    default: return 3;
  }
}

}  // namespace

const Result<std::string>& PackedBody::In(Coding c) const {
  size_t i = SlotOf(c);
  std::call_once(once_[i], [&] { packed_[i] = Compress(c, body_); });
  return *packed_[i];
}

void Offer(http::Request& req, const PackedBody& body) { req.ctx.Set(Offered{&body}); }

Coding NegotiateCoding(std::string_view header) {
  constexpr Coding kOrder[] = {Coding::kBrotli, Coding::kZstd, Coding::kGzip, Coding::kDeflate};
  double q[4] = {-1, -1, -1, -1};  // -1: not named
  double star = -1;
  for (std::string_view elem : str::Split(header, ',')) {
    elem = str::Trim(elem);
    if (elem.empty()) continue;
    size_t semi = elem.find(';');
    std::string name = str::ToLower(str::Trim(elem.substr(0, semi)));
    auto qv = QValue(semi == std::string_view::npos ? std::string_view() : elem.substr(semi + 1));
    if (!qv) continue;
    if (name == "*") {
      star = *qv;
      continue;
    }
    if (name == "x-gzip") name = "gzip";
    for (int i = 0; i < 4; i++) {
      if (name == CodingName(kOrder[i])) q[i] = std::max(q[i], *qv);
    }
  }
  Coding best = Coding::kIdentity;
  double best_q = 0;
  for (int i = 0; i < 4; i++) {
    double v = q[i] >= 0 ? q[i] : star;
    if (v > best_q) {
      best_q = v;
      best = kOrder[i];
    }
  }
  return best;
}

std::string_view CodingName(Coding c) {
  switch (c) {
    case Coding::kBrotli: return "br";
    case Coding::kZstd: return "zstd";
    case Coding::kGzip: return "gzip";
    case Coding::kDeflate: return "deflate";
    case Coding::kIdentity: break;
  }
  return "identity";
}

bool CompressibleType(std::string_view content_type) {
  static constexpr std::string_view kTypes[] = {
      "text/html",        "text/css",         "text/plain",                "text/javascript",
      "application/javascript", "application/json", "application/manifest+json", "image/svg+xml",
  };
  std::string_view media = str::Trim(content_type.substr(0, content_type.find(';')));
  for (std::string_view t : kTypes) {
    if (str::EqualsFold(media, t)) return true;
  }
  return false;
}

Result<std::string> Compress(Coding c, std::string_view body) {
  switch (c) {
    case Coding::kBrotli: return Brotli(body);
    case Coding::kZstd: return Zstd(body);
    case Coding::kGzip: {
      thread_local ZlibStream gz(true);
      return gz.Run(body);
    }
    case Coding::kDeflate: {
      thread_local ZlibStream df(false);
      return df.Run(body);
    }
    case Coding::kIdentity: break;
  }
  return std::string(body);
}

Coding StreamCoding(std::string_view header) {
  constexpr Coding kOrder[] = {Coding::kBrotli, Coding::kZstd, Coding::kGzip, Coding::kDeflate};
  for (Coding c : kOrder) {
    for (std::string_view elem : str::Split(header, ',')) {
      elem = str::Trim(elem);
      size_t semi = elem.find(';');
      if (!str::EqualsFold(str::Trim(elem.substr(0, semi)), CodingName(c))) continue;
      auto q = QValue(semi == std::string_view::npos ? std::string_view() : elem.substr(semi + 1));
      if (q && *q > 0) return c;
    }
  }
  return Coding::kIdentity;
}

namespace {

// Event-stream batches. A batch is one flush: a main-content patch of some tens of KiB, or a
// dialog. Each is compressed with no reference to the ones before it, so nothing of a stream's
// compressor outlives its batch:
//  - gzip and deflate: the batch as raw deflate blocks ending in a sync flush (never a final
//    block), which follow one another as one deflate stream; the stream writes the gzip or
//    zlib header before the first and keeps the running checksum for the trailer.
//  - zstd: each batch one whole frame; a zstd body is any number of frames in a row.
//  - Brotli: the first batch a stream of its own with the stream header; each later one the
//    meta-blocks of an encoder told how many bytes came before it (BROTLI_PARAM_STREAM_OFFSET),
//    so it writes no header, keeps its first distances off the decoder's distance cache, sets
//    its dictionary references by the decoder's position and starts on the byte after the
//    flushed batch before. Every part is made with the same quality and window.
constexpr int kBatchBrotliQuality = 5;
constexpr int kBatchBrotliWindow = 18;
constexpr int kBatchZstdLevel = 3;
// Batches at least this long go through the shared table below.
constexpr size_t kShareMin = 1024;

// One raw-deflate compressor per thread, reset for every batch.
class RawDeflate {
 public:
  RawDeflate() { ok_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~RawDeflate() {
    if (ok_) deflateEnd(&zs_);
  }
  RawDeflate(const RawDeflate&) = delete;
  RawDeflate& operator=(const RawDeflate&) = delete;

  Result<std::string> Run(std::string_view in) {
    if (!ok_ || deflateReset(&zs_) != Z_OK) return Fail("compress: zlib stream unavailable");
    // Room for the worst case and the sync flush's empty stored block.
    std::string out(deflateBound(&zs_, static_cast<uLong>(in.size())) + 16, '\0');
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs_.avail_in = static_cast<uInt>(in.size());
    zs_.next_out = reinterpret_cast<Bytef*>(out.data());
    zs_.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs_, Z_SYNC_FLUSH);
    if (rc != Z_OK || zs_.avail_in != 0 || zs_.avail_out == 0) return Fail("compress: zlib stream failed");
    out.resize(out.size() - zs_.avail_out);
    return out;
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

Result<std::string> ZstdFrame(std::string_view in) {
  struct Ctx {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    Ctx() {
      if (ctx) ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, kBatchZstdLevel);
    }
    ~Ctx() { ZSTD_freeCCtx(ctx); }
  };
  thread_local Ctx z;
  if (!z.ctx) return Fail("compress: zstd context unavailable");
  std::string out(ZSTD_compressBound(in.size()), '\0');
  size_t n = ZSTD_compress2(z.ctx, out.data(), out.size(), in.data(), in.size());
  if (ZSTD_isError(n)) return Fail(std::string("compress: zstd stream: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// Runs one Brotli operation over in until the encoder has taken all of it and given all out.
bool BrotliDrain(BrotliEncoderState* st, BrotliEncoderOperation op, std::string_view in, std::string& out) {
  size_t avail_in = in.size();
  const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
  for (;;) {
    size_t avail_out = 0;
    if (!BrotliEncoderCompressStream(st, op, &avail_in, &next_in, &avail_out, nullptr, nullptr)) return false;
    size_t n = 0;
    const uint8_t* chunk = BrotliEncoderTakeOutput(st, &n);
    out.append(reinterpret_cast<const char*>(chunk), n);
    // A continuing encoder hands out its first bytes on their own before the rest: it is done
    // only when a call takes nothing and gives nothing.
    if (avail_in == 0 && !BrotliEncoderHasMoreOutput(st) && n == 0) return true;
  }
}

// What a Brotli encoder writes for in after offset bytes of the same stream (0: the stream's
// start), with op FLUSH for a batch or FINISH for the end.
Result<std::string> BrotliPart(std::string_view in, std::uint64_t offset, BrotliEncoderOperation op) {
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> st(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), BrotliEncoderDestroyInstance);
  if (!st) return Fail("compress: brotli stream unavailable");
  BrotliEncoderSetParameter(st.get(), BROTLI_PARAM_QUALITY, kBatchBrotliQuality);
  BrotliEncoderSetParameter(st.get(), BROTLI_PARAM_LGWIN, kBatchBrotliWindow);
  BrotliEncoderSetParameter(st.get(), BROTLI_PARAM_SIZE_HINT, static_cast<uint32_t>(std::min<size_t>(in.size(), 1u << 30)));
  if (offset > 0) {
    BrotliEncoderSetParameter(st.get(), BROTLI_PARAM_STREAM_OFFSET,
                              static_cast<uint32_t>(std::min<std::uint64_t>(offset, 1u << 30)));
  }
  std::string out;
  if (!BrotliDrain(st.get(), op, in, out)) return Fail("compress: brotli stream failed");
  return out;
}

// A Brotli batch depends on how far into its stream it starts, up to the window.
std::uint64_t BrotliReach(std::uint64_t offset) {
  // The window less the 16 bytes a Brotli window keeps back.
  return std::min<std::uint64_t>(offset, (std::uint64_t{1} << kBatchBrotliWindow) - 16);
}

// The compressed form of a batch, and for deflate blocks the checksums of the batch's bytes.
struct Packed {
  std::string bytes;
  std::uint32_t crc = 0;
  std::uint32_t adler = 1;
};

Result<Packed> PackBatch(Coding c, std::string_view batch, std::uint64_t offset) {
  Packed p;
  if (c == Coding::kGzip || c == Coding::kDeflate) {
    thread_local RawDeflate raw;
    auto out = raw.Run(batch);
    if (!out) return tl::unexpected(out.error());
    p.bytes = std::move(*out);
    p.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(batch.data()), static_cast<uInt>(batch.size())));
    p.adler = static_cast<std::uint32_t>(adler32(1, reinterpret_cast<const Bytef*>(batch.data()), static_cast<uInt>(batch.size())));
    return p;
  }
  auto out = c == Coding::kZstd ? ZstdFrame(batch) : BrotliPart(batch, offset, BROTLI_OPERATION_FLUSH);
  if (!out) return tl::unexpected(out.error());
  p.bytes = std::move(*out);
  return p;
}

// The compressed batches that streams sent last, so a batch that many streams send alike is
// compressed once: up to 32 batches and 8 MiB of plain bytes, the oldest dropped first.
class SharedBatches {
 public:
  std::shared_ptr<const Packed> Find(int family, std::uint64_t reach, std::string_view batch, size_t hash) {
    std::lock_guard lock(mu_);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->family == family && it->reach == reach && it->hash == hash && it->plain == batch) {
        kept_.splice(kept_.begin(), kept_, it);
        return kept_.front().packed;
      }
    }
    return nullptr;
  }
  void Keep(int family, std::uint64_t reach, std::string_view batch, size_t hash, std::shared_ptr<const Packed> packed) {
    std::lock_guard lock(mu_);
    for (const Entry& e : kept_) {
      if (e.family == family && e.reach == reach && e.hash == hash && e.plain == batch) return;
    }
    kept_.push_front(Entry{family, reach, hash, std::string(batch), std::move(packed)});
    bytes_ += batch.size();
    while (!kept_.empty() && (kept_.size() > kMaxBatches || bytes_ > kMaxBytes)) {
      bytes_ -= kept_.back().plain.size();
      kept_.pop_back();
    }
  }

 private:
  static constexpr size_t kMaxBatches = 32;
  static constexpr size_t kMaxBytes = 8u << 20;
  struct Entry {
    int family;
    std::uint64_t reach;
    size_t hash;
    std::string plain;
    std::shared_ptr<const Packed> packed;
  };
  std::mutex mu_;
  std::list<Entry> kept_;
  size_t bytes_ = 0;
};

SharedBatches& Shared() {
  static SharedBatches* shared = new SharedBatches;  // outlives every stream
  return *shared;
}

Result<std::shared_ptr<const Packed>> PackShared(Coding c, std::string_view batch, std::uint64_t offset) {
  // gzip and deflate share their blocks; a Brotli batch is the same only at the same reach.
  const int family = c == Coding::kDeflate ? static_cast<int>(Coding::kGzip) : static_cast<int>(c);
  const std::uint64_t reach = c == Coding::kBrotli ? BrotliReach(offset) : 0;
  const bool share = batch.size() >= kShareMin;
  size_t hash = 0;
  if (share) {
    hash = std::hash<std::string_view>{}(batch);
    if (auto kept = Shared().Find(family, reach, batch, hash)) return kept;
  }
  auto packed = PackBatch(c, batch, offset);
  if (!packed) return tl::unexpected(packed.error());
  auto made = std::make_shared<const Packed>(std::move(*packed));
  if (share) Shared().Keep(family, reach, batch, hash, made);
  return made;
}

void PutLE32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

Result<std::string> StreamEncoder::Write(std::string_view batch) {
  // gzip: no name, no time, unknown system; zlib: a 32 KiB window at the default level.
  static constexpr std::string_view kGzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  static constexpr std::string_view kZlibHeader("\x78\x9c", 2);
  std::string out;
  out.reserve(batch.size() / 2 + 64);
  if (!started_) {
    if (coding_ == Coding::kGzip) out.append(kGzipHeader);
    if (coding_ == Coding::kDeflate) out.append(kZlibHeader);
    if (coding_ == Coding::kDeflate) check_ = 1;  // Adler-32 of nothing
    // A Brotli stream starts with its first batch, which carries the header.
    started_ = coding_ != Coding::kBrotli;
  }
  if (batch.empty()) return out;
  auto packed = PackShared(coding_, batch, total_);
  if (!packed) return tl::unexpected(packed.error());
  const Packed& p = **packed;
  const auto len = static_cast<z_off_t>(batch.size());
  if (coding_ == Coding::kGzip) check_ = static_cast<std::uint32_t>(crc32_combine(check_, p.crc, len));
  if (coding_ == Coding::kDeflate) check_ = static_cast<std::uint32_t>(adler32_combine(check_, p.adler, len));
  total_ += batch.size();
  started_ = true;
  out += p.bytes;
  return out;
}

std::string StreamEncoder::Finish() {
  static constexpr std::string_view kLastBlock("\x03\x00", 2);  // empty, final, fixed codes
  std::string out;
  if (auto head = Write({})) out = std::move(*head);
  switch (coding_) {
    case Coding::kGzip:
      out += kLastBlock;
      PutLE32(out, check_);
      PutLE32(out, static_cast<std::uint32_t>(total_));
      break;
    case Coding::kDeflate:
      out += kLastBlock;
      for (int i = 3; i >= 0; i--) out.push_back(static_cast<char>((check_ >> (8 * i)) & 0xff));
      break;
    case Coding::kBrotli:
      // The last, empty meta-block; a stream without batches is a whole empty stream.
      if (auto last = BrotliPart({}, total_, BROTLI_OPERATION_FINISH)) out += *last;
      break;
    case Coding::kZstd:
      // A zstd body holds at least one frame.
      if (total_ == 0) {
        if (auto frame = ZstdFrame({})) out += *frame;
      }
      break;
    default: break;
  }
  started_ = true;
  return out;
}

Result<std::unique_ptr<StreamEncoder>> StreamEncoder::New(Coding c) {
  if (c == Coding::kIdentity) return std::unique_ptr<StreamEncoder>();
  static const bool brotli_ok = static_cast<bool>(BrotliPart("probe", 0, BROTLI_OPERATION_FLUSH));
  if (c == Coding::kBrotli && !brotli_ok) return Fail("compress: stream encoder unavailable");
  return std::make_unique<StreamEncoder>(c);
}

Result<http::Middleware> NewCompressMiddleware() {
  // Every encoder must come up once before the layer is trusted with responses.
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> br(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), BrotliEncoderDestroyInstance);
  if (!br) return Fail("compression: create brotli encoder");
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> zs(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (!zs) return Fail("compression: create zstd encoder");
  for (Coding c : {Coding::kGzip, Coding::kDeflate}) {
    auto probe = Compress(c, "probe");
    if (!probe) return Wrap("compression", probe.error());
  }

  return http::Middleware([](http::Request& req, http::Response& res, const http::Handler& next) {
    Coding coding = NegotiateCoding(req.Header("Accept-Encoding"));
    if (coding == Coding::kIdentity) {
      next(req, res);
      AddVary(res);
      return;
    }
    // A client that takes a coding gets whole bodies: a range of a compressed body would not
    // be a range of the file.
    req.headers.Remove("Range");
    next(req, res);
    AddVary(res);

    if (res.stream) return;  // event streams pass as they are
    if (res.status < 200 || res.status == 204 || res.status == 206 || res.status == 304) return;
    if (res.headers.Has("Content-Encoding")) return;
    if (res.body.size() < kMinCompressSize) return;
    if (!CompressibleType(res.headers.Get("Content-Type"))) return;
    // The handler's offer stands for this body when the body is still the whole of it.
    const Offered* offered = req.ctx.Get<Offered>();
    if (offered && res.body.size() == offered->body->Identity().size()) {
      const Result<std::string>& kept = offered->body->In(coding);
      if (!kept) return;  // sent as it is
      res.body.assign(*kept);
    } else {
      auto packed = Compress(coding, res.body);
      if (!packed) return;  // sent as it is
      res.body = std::move(*packed);
    }
    res.headers.Set("Content-Encoding", CodingName(coding));
    res.headers.Remove("Content-Length");
    res.headers.Remove("Accept-Ranges");
  });
}

}  // namespace kamvoral::assets
