#include "internal/http/request_reader.h"

#include <string>

#include <gtest/gtest.h>

namespace kamvoral::http {
namespace {

using Step = RequestReader::Step;

struct Outcome {
  Step step = Step::kMore;
  int status = 0;       // RefusedStatus() of a refusal
  std::string body;     // of a request read whole
  size_t fed = 0;       // bytes handed to the reader until it decided
  size_t most_held = 0; // the most unread bytes it left waiting in the buffer
  std::string left;     // what it left of the bytes (the next request)
};

// Reads one request whose bytes arrive `piece` bytes at a time (0: all at once), with a body
// limit of 1 MiB held in memory.
Outcome Read(std::string_view bytes, size_t piece) {
  RequestReader rd;
  Outcome out;
  std::string in;
  bool begun = false;
  for (;;) {
    out.step = rd.Feed(in);
    out.most_held = std::max(out.most_held, in.size());
    if (out.step == Step::kHead && !begun) {
      if (!rd.HasBody()) continue;
      rd.BeginBody(1 << 20, 0);
      begun = true;
      continue;
    }
    if (out.step != Step::kMore) break;
    if (out.fed == bytes.size()) {
      out.step = rd.FeedEof();
      break;
    }
    const size_t n = piece == 0 ? bytes.size() - out.fed : std::min(piece, bytes.size() - out.fed);
    in.append(bytes.substr(out.fed, n));
    out.fed += n;
  }
  out.status = rd.RefusedStatus();
  if (out.step == Step::kDone) out.body = rd.request().Body();
  out.left = in;
  return out;
}

constexpr std::string_view kHead = "POST /api/profiles HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";

// The size line of a chunk and the trailer section are held whole until they end, so each has a
// room of a few KiB; past it the request is refused with 400, however its bytes arrive, and a
// long chunk of data is no framing at all.
TEST(RequestReader, ChunkFramingHasARoomOfItsOwn) {
  const std::string next = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    std::string name;
    std::string body;  // after the head
    bool read;         // read whole (else refused with 400)
  } cases[] = {
      {"extension within the room", "2;a=" + std::string(8000, 'x') + "\r\nhi\r\n0\r\n\r\n", true},
      {"extension past the room", "2;a=" + std::string(9000, 'x') + "\r\nhi\r\n0\r\n\r\n", false},
      {"extension of a later chunk", "2\r\nhi\r\n3;" + std::string(9000, 'e') + "\r\nabc\r\n0\r\n\r\n", false},
      {"size written with many zeros", std::string(9000, '0') + "2\r\nhi\r\n0\r\n\r\n", false},
      {"extension of the last chunk", "2\r\nhi\r\n0;z=" + std::string(9000, 'x') + "\r\n\r\n", false},
      {"trailer within the room", "2\r\nhi\r\n0\r\nX-T: " + std::string(7000, 't') + "\r\n\r\n", true},
      {"one long trailer field", "2\r\nhi\r\n0\r\nX-T: " + std::string(9000, 't') + "\r\n\r\n", false},
      {"many short trailer fields", [] {
         std::string s = "2\r\nhi\r\n0\r\n";
         for (int i = 0; i < 1000; i++) s += "X-" + std::to_string(i) + ": v\r\n";
         return s + "\r\n";
       }(), false},
      {"chunks of data larger than the room", "30000\r\n" + std::string(0x30000, 'd') + "\r\n2\r\nhi\r\n0\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{0}, size_t{1}, size_t{1000}, size_t{65536}}) {
      if (piece == 1 && c.body.size() > 20000) continue;
      const std::string bytes = std::string(kHead) + c.body + next;
      Outcome o = Read(bytes, piece);
      const std::string at = c.name + ", pieces of " + std::to_string(piece);
      if (c.read) {
        ASSERT_EQ(o.step, Step::kDone) << at;
        EXPECT_EQ(o.body.size(), c.name.starts_with("chunks") ? 0x30000u + 2 : 2u) << at;
        EXPECT_TRUE(o.body.ends_with("hi")) << at;
        if (piece == 0) {
          EXPECT_EQ(o.left, next) << at << ": the next request stays for its own reader";
        }
      } else {
        ASSERT_EQ(o.step, Step::kRefused) << at;
        EXPECT_EQ(o.status, 400) << at;
      }
      if (piece != 0) {
        EXPECT_LE(o.most_held, kMaxChunkFraming + piece) << at;
      }
    }
  }
}

// The form that held gigabytes: an extension that never ends. It is refused once its room is
// full, having held no more than that room and one piece.
// A body may open with its last chunk; read a byte at a time, its first bytes are not yet a
// chunk the parser can take.
TEST(RequestReader, ABodyThatOpensWithItsLastChunkReadsInAnyPieces) {
  for (std::string body : {"0\r\n\r\n", "0\r\nX-T: v\r\n\r\n", "00;e=1\r\n\r\n"}) {
    for (size_t piece : {size_t{0}, size_t{1}, size_t{2}, size_t{4}}) {
      Outcome o = Read(std::string(kHead) + body, piece);
      EXPECT_EQ(o.step, Step::kDone) << body << ", pieces of " << piece;
      EXPECT_EQ(o.body, "") << body << ", pieces of " << piece;
    }
  }
}

TEST(RequestReader, AnEndlessChunkExtensionIsRefusedAfterItsRoom) {
  std::string bytes = std::string(kHead) + "2;a=";
  bytes += std::string(4 << 20, 'x');
  Outcome o = Read(bytes, 65536);
  ASSERT_EQ(o.step, Step::kRefused);
  EXPECT_EQ(o.status, 400);
  EXPECT_LE(o.fed, kHead.size() + kMaxChunkFraming + 65536);
  EXPECT_LE(o.most_held, kMaxChunkFraming + 65536);
}

}  // namespace
}  // namespace kamvoral::http
