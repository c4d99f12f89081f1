// Response compression, negotiated by Accept-Encoding: Brotli (quality 6), zstd (its default
// level), gzip and deflate (zlib's default level). Only bodies of at least 200 bytes of eight
// text media types are compressed; every response gets Vary: Accept-Encoding. Event streams are
// never touched by the layer, so their flushes and the lifted write deadline reach the connection
// as they are; a stream compresses its own batches (StreamEncoder).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/http/message.h"

namespace kamvoral::assets {

enum class Coding { kIdentity, kBrotli, kZstd, kGzip, kDeflate };

// The coding to answer with: the highest q-value among the four codings the header accepts
// ("*" stands for those it does not name, q=0 refuses), ties broken in the order br, zstd,
// gzip, deflate. kIdentity when it accepts none of them.
Coding NegotiateCoding(std::string_view accept_encoding);

// The token of a coding as it goes into Content-Encoding ("br", "zstd", "gzip", "deflate").
std::string_view CodingName(Coding c);

// Whether a Content-Type value names one of the compressed media types (parameters and case
// are ignored): text/html, text/css, text/plain, text/javascript, application/javascript,
// application/json, application/manifest+json, image/svg+xml.
bool CompressibleType(std::string_view content_type);

// Bodies below this size go out as they are.
inline constexpr size_t kMinCompressSize = 200;

// Compresses a whole body; "deflate" is the zlib format, as HTTP defines it.
Result<std::string> Compress(Coding c, std::string_view body);

// The coding of an event stream, by the server's order: the first of br, zstd, gzip and deflate
// that the header lists (with a q-value above 0); kIdentity when it lists none.
Coding StreamCoding(std::string_view accept_encoding);

// The compressor of a long-lived response made of batches (an event stream, flushed once per
// batch). Each batch is compressed on its own, with no reference to earlier batches, and comes
// out whole, so that the bytes returned decode to everything written so far; between batches a
// stream keeps no compressor, only what its coding's framing needs (a count and a checksum).
// The working state lives per thread and is reused. A batch with the same bytes comes out the
// same in every stream of a coding, so the compressed form of a batch that many streams send
// (one render of a page for all its tabs) is made once and shared.
class StreamEncoder {
 public:
  explicit StreamEncoder(Coding c) : coding_(c) {}
  Coding coding() const { return coding_; }
  // The bytes that carry batch on the wire; the first call also writes the coding's header.
  Result<std::string> Write(std::string_view batch);
  // The bytes that end the coded body: the last block and, for gzip and deflate, the trailer
  // with the checksum. Nothing more may be written after.
  std::string Finish();
  // A compressor of the coding; nullptr for kIdentity.
  static Result<std::unique_ptr<StreamEncoder>> New(Coding c);

 private:
  Coding coding_;
  bool started_ = false;
  std::uint64_t total_ = 0;  // plain bytes so far
  std::uint32_t check_ = 0;  // CRC-32 (gzip) or Adler-32 (deflate) of them
};

// A body that never changes (a file of the compiled-in tree) with its compressed forms, each
// made on first use and then kept. A handler that answers with the whole body offers it to the
// compression layer (Offer), which then sends the kept form instead of compressing the same
// bytes for every request; what goes on the wire is what Compress makes.
class PackedBody {
 public:
  explicit PackedBody(std::string_view body) : body_(body) {}
  std::string_view Identity() const { return body_; }
  // The body in coding c (not kIdentity); made once, safe from several threads.
  const Result<std::string>& In(Coding c) const;

 private:
  std::string_view body_;
  mutable std::array<std::once_flag, 4> once_;
  mutable std::array<std::optional<Result<std::string>>, 4> packed_;
};

// Tells the compression layer that the response to req carries the whole of body.
void Offer(http::Request& req, const PackedBody& body);

// The compression layer of the middleware chain. Fails when an encoder cannot be created, in
// which case the chain is built without it.
Result<http::Middleware> NewCompressMiddleware();

}  // namespace kamvoral::assets
