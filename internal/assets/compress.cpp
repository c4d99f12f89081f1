#include "internal/assets/compress.h"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <memory>

#include "internal/base/strings.h"

namespace kamvoral::assets {

namespace {

constexpr int kBrotliQuality = 6;
// Event streams keep their encoder for as long as the tab is open, so memory counts more than
// ratio: small windows and fast levels (each stream's encoder stays in the tens of KiB).
constexpr int kStreamWindowBits = 14;
constexpr int kStreamBrotliQuality = 1;
constexpr int kStreamZstdLevel = 1;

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

class BrotliStream final : public StreamEncoder {
 public:
  BrotliStream() : st_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {
    if (st_) {
      BrotliEncoderSetParameter(st_, BROTLI_PARAM_QUALITY, kStreamBrotliQuality);
      BrotliEncoderSetParameter(st_, BROTLI_PARAM_LGWIN, kStreamWindowBits);
    }
  }
  ~BrotliStream() override {
    if (st_) BrotliEncoderDestroyInstance(st_);
  }
  bool ok() const { return st_ != nullptr; }
  Result<std::string> Write(std::string_view data) override {
    std::string out;
    size_t avail_in = data.size();
    const uint8_t* next_in = reinterpret_cast<const uint8_t*>(data.data());
    do {
      size_t avail_out = 0;
      if (!BrotliEncoderCompressStream(st_, BROTLI_OPERATION_FLUSH, &avail_in, &next_in, &avail_out, nullptr,
                                       nullptr)) {
        return Fail("compress: brotli stream failed");
      }
      size_t n = 0;
      const uint8_t* chunk = BrotliEncoderTakeOutput(st_, &n);
      out.append(reinterpret_cast<const char*>(chunk), n);
    } while (avail_in > 0 || BrotliEncoderHasMoreOutput(st_));
    return out;
  }

 private:
  BrotliEncoderState* st_;
};

class ZstdStream final : public StreamEncoder {
 public:
  ZstdStream() : ctx_(ZSTD_createCCtx()) {
    if (ctx_) {
      ZSTD_CCtx_setParameter(ctx_, ZSTD_c_compressionLevel, kStreamZstdLevel);
      ZSTD_CCtx_setParameter(ctx_, ZSTD_c_windowLog, kStreamWindowBits);
      ZSTD_CCtx_setParameter(ctx_, ZSTD_c_hashLog, 12);
      ZSTD_CCtx_setParameter(ctx_, ZSTD_c_chainLog, 12);
    }
  }
  ~ZstdStream() override { ZSTD_freeCCtx(ctx_); }
  bool ok() const { return ctx_ != nullptr; }
  Result<std::string> Write(std::string_view data) override {
    std::string out;
    ZSTD_inBuffer in{data.data(), data.size(), 0};
    std::string chunk(ZSTD_CStreamOutSize(), '\0');
    for (;;) {
      ZSTD_outBuffer o{chunk.data(), chunk.size(), 0};
      size_t left = ZSTD_compressStream2(ctx_, &o, &in, ZSTD_e_flush);
      if (ZSTD_isError(left)) return Fail(std::string("compress: zstd stream: ") + ZSTD_getErrorName(left));
      out.append(chunk.data(), o.pos);
      if (left == 0) break;
    }
    return out;
  }

 private:
  ZSTD_CCtx* ctx_;
};

class ZlibWriter final : public StreamEncoder {
 public:
  // A 4 KiB window and memLevel 4: about 20 KiB per stream instead of 256 KiB.
  explicit ZlibWriter(bool gzip) {
    ok_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 12 + 16 : 12, 4, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~ZlibWriter() override {
    if (ok_) deflateEnd(&zs_);
  }
  bool ok() const { return ok_; }
  Result<std::string> Write(std::string_view data) override {
    std::string out;
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs_.avail_in = static_cast<uInt>(data.size());
    char chunk[16384];
    do {
      zs_.next_out = reinterpret_cast<Bytef*>(chunk);
      zs_.avail_out = sizeof chunk;
      int rc = deflate(&zs_, Z_SYNC_FLUSH);
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail("compress: zlib stream failed");
      out.append(chunk, sizeof chunk - zs_.avail_out);
    } while (zs_.avail_out == 0);
    return out;
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

template <class E, class... A>
Result<std::unique_ptr<StreamEncoder>> Made(A... args) {
  auto e = std::make_unique<E>(args...);
  if (!e->ok()) return Fail("compress: stream encoder unavailable");
  return std::unique_ptr<StreamEncoder>(std::move(e));
}

}  // namespace

Result<std::unique_ptr<StreamEncoder>> StreamEncoder::New(Coding c) {
  switch (c) {
    case Coding::kBrotli: return Made<BrotliStream>();
    case Coding::kZstd: return Made<ZstdStream>();
    case Coding::kGzip: return Made<ZlibWriter>(true);
    case Coding::kDeflate: return Made<ZlibWriter>(false);
    case Coding::kIdentity: break;
  }
  return std::unique_ptr<StreamEncoder>();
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
