// Tests only: a decoder of a compressed response body that is fed as it arrives and gives what
// each piece decodes to, as a browser reads an event stream.
#pragma once

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <string>
#include <string_view>

#include "internal/assets/compress.h"

namespace kamvoral::assets::testing {

class BodyDecoder {
 public:
  explicit BodyDecoder(Coding c) : c_(c) {
    if (c_ == Coding::kGzip || c_ == Coding::kDeflate) inflateInit2(&zs_, c_ == Coding::kGzip ? 15 + 16 : 15);
    if (c_ == Coding::kBrotli) br_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (c_ == Coding::kZstd) zd_ = ZSTD_createDCtx();
  }
  ~BodyDecoder() {
    if (c_ == Coding::kGzip || c_ == Coding::kDeflate) inflateEnd(&zs_);
    if (br_) BrotliDecoderDestroyInstance(br_);
    if (zd_) ZSTD_freeDCtx(zd_);
  }
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // What in decodes to, given everything fed before; sets failed() on a broken body.
  std::string Feed(std::string_view in) {
    std::string out;
    char buf[16384];
    if (c_ == Coding::kIdentity) return std::string(in);
    if (c_ == Coding::kGzip || c_ == Coding::kDeflate) {
      zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      zs_.avail_in = static_cast<uInt>(in.size());
      for (;;) {
        zs_.next_out = reinterpret_cast<Bytef*>(buf);
        zs_.avail_out = sizeof buf;
        int rc = inflate(&zs_, Z_SYNC_FLUSH);
        out.append(buf, sizeof buf - zs_.avail_out);
        if (rc == Z_STREAM_END) {
          ended_ = true;
          break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
          failed_ = true;
          break;
        }
        if (zs_.avail_in == 0 && zs_.avail_out != 0) break;
      }
    } else if (c_ == Coding::kBrotli) {
      size_t avail_in = in.size();
      const uint8_t* next_in = reinterpret_cast<const uint8_t*>(in.data());
      for (;;) {
        size_t avail_out = sizeof buf;
        uint8_t* next_out = reinterpret_cast<uint8_t*>(buf);
        auto rc = BrotliDecoderDecompressStream(br_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(buf, sizeof buf - avail_out);
        if (rc == BROTLI_DECODER_RESULT_ERROR) failed_ = true;
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) ended_ = true;
        // A full buffer may hide more output whatever the result says.
        if (rc != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && avail_out != 0) break;
        if (rc == BROTLI_DECODER_RESULT_ERROR || rc == BROTLI_DECODER_RESULT_SUCCESS) break;
      }
    } else if (c_ == Coding::kZstd) {
      ZSTD_inBuffer ib{in.data(), in.size(), 0};
      for (;;) {
        ZSTD_outBuffer ob{buf, sizeof buf, 0};
        size_t rc = ZSTD_decompressStream(zd_, &ob, &ib);
        out.append(buf, ob.pos);
        if (ZSTD_isError(rc)) {
          failed_ = true;
          break;
        }
        if (!in.empty()) ended_ = rc == 0;  // between frames
        if (ib.pos == ib.size && ob.pos < ob.size) break;
      }
    }
    return out;
  }
  bool failed() const { return failed_; }
  // The body ended as its coding ends one (zstd: after a whole frame).
  bool ended() const { return ended_; }

 private:
  Coding c_;
  z_stream zs_{};
  BrotliDecoderState* br_ = nullptr;
  ZSTD_DCtx* zd_ = nullptr;
  bool failed_ = false;
  bool ended_ = false;
};

}  // namespace kamvoral::assets::testing
