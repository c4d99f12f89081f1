// Reading one HTTP/1.1 request from the bytes of a connection as they arrive: the request line,
// the header block, a body of known length or in chunks, and the body's spill into a temporary
// file above its memory budget. Plain code without I/O: the server's session reads the socket and
// hands the bytes over, so the same reader can be driven from a test or a fuzz target.
//
//   http::RequestReader rd;
//   for (;;) {
//     auto step = rd.Feed(in);               // takes what it can from `in`
//     if (step == Step::kHead) {             // the head is complete
//       rd.BeginBody(limit, budget);         // or answer without reading the body
//     } else if (step != Step::kMore) break; // kDone, or a refusal
//     ... read more bytes into `in` ...
//   }
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/http/message.h"

namespace kamvoral::http {

// A request target (path and query) and the header fields may each take 64 KiB: a DELETE sends
// every signal of the page in its query.
inline constexpr size_t kMaxRequestTarget = 64 * 1024;
inline constexpr size_t kMaxHeaderFields = 64 * 1024;
// A chunked body's framing: each chunk's size line with its extensions, and the last chunk's line
// with the trailer section, must each fit in 8 KiB (with the line break that ends the chunk
// before). The parser holds such a piece whole until its end arrives, so without a bound one line
// could hold any amount of memory.
inline constexpr size_t kMaxChunkFraming = 8 * 1024;

class RequestReader {
 public:
  enum class Step {
    kMore,      // needs more bytes
    kHead,      // the head is complete; call BeginBody to read the body (HasBody) or use it as is
    kDone,      // the whole request has been read
    kRefused,   // the head was too large, or a chunk's framing (kMaxChunkFraming): answer
                // RefusedStatus() (414 or 431, 400 for the framing) and close
    kTooLarge,  // the body grew past its limit: answer 413 and close
    kBad,       // not a request that can be read; close without an answer
  };

  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Parses what `in` holds and removes the bytes it used; bytes after the end of the request
  // (the next request of the connection) stay in `in`. Stops once the head is complete, and
  // again once the body is complete.
  Step Feed(std::string& in);
  // The connection ended: kDone when the request was complete, else kBad. Before any byte
  // arrived the end is no request at all (SawBytes() is false).
  Step FeedEof();
  bool SawBytes() const;

  // After kHead: the body may take at most limit bytes; above memory_budget (0: never) it goes
  // into an unnamed temporary file, from the first byte when the declared length is already
  // larger. Feed then goes on with the body.
  void BeginBody(uint64_t limit, uint64_t memory_budget);

  // The request read so far: method, target, version, headers, the decoded path and the raw
  // query once the head is complete, and its body once the request is.
  Request& request();
  int RefusedStatus() const { return refused_; }
  bool HasBody() const;  // after kHead: a body follows the head
  std::optional<uint64_t> ContentLength() const;
  bool KeepAlive() const;
  // The temporary file of the body could not be made, written or mapped (after kDone).
  bool SpillFailed() const;
  // Body bytes read so far.
  uint64_t BodyBytes() const;

 private:
  class Parser;
  Step Finish();

  std::unique_ptr<Parser> p_;
  std::optional<Step> failed_;  // the end once the request cannot be read on
  int refused_ = 0;
  bool head_done_ = false;
  bool body_begun_ = false;
  bool done_ = false;
};

// The path of a request target, decoded, and its raw query.
std::string DecodedPath(std::string_view target, std::string* raw_query);

}  // namespace kamvoral::http
