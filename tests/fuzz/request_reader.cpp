// The bytes of one connection as the server reads them: request lines, header blocks, bodies of
// known length and in chunks, pipelined requests, and bodies spilled to a temporary file above
// their budget. The first byte picks the size of the pieces the bytes arrive in; the rest is
// what the client sent. The path picks the body's limit and memory budget, as a route would.
//
// Checked: a body never exceeds its limit, a spilled body is all in its file and nothing of it in
// memory, a body kept in memory stays within its budget, the unread rest of a chunked body never
// holds more than a chunk's framing, and a request read whole is read the same when its bytes
// arrive in pieces.
#include <string>
#include <vector>

#include "internal/http/request_reader.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;
using Step = http::RequestReader::Step;

namespace {

struct Policy {
  uint64_t limit;
  uint64_t budget;
};

Policy PolicyOf(std::string_view path) {
  if (path.starts_with("/small")) return {64, 0};
  if (path.starts_with("/spill")) return {1 << 16, 32};
  return {1 << 20, 4096};
}

// What one request came to, as text to compare.
std::string Describe(Step step, http::RequestReader& rd) {
  std::string out = std::to_string(static_cast<int>(step));
  if (step == Step::kRefused) out += " " + std::to_string(rd.RefusedStatus());
  if (step != Step::kDone) return out;
  const http::Request& req = rd.request();
  out += " " + req.method + " " + req.target + " " + req.path + " ?" + req.raw_query + " " + std::to_string(req.version);
  for (const auto& [k, v] : req.headers.All()) out += "\n" + k + ": " + v;
  out += "\n\n";
  out += req.Body();
  return out;
}

// Reads up to 8 requests from bytes arriving `piece` bytes at a time (0: all at once).
std::vector<std::string> Drive(std::string_view bytes, size_t piece) {
  std::vector<std::string> seen;
  std::string in;
  size_t pos = 0;
  auto arrive = [&] {
    const size_t n = piece == 0 ? bytes.size() - pos : std::min(piece, bytes.size() - pos);
    in.append(bytes.substr(pos, n));
    pos += n;
  };
  for (int i = 0; i < 8; i++) {
    http::RequestReader rd;
    bool begun = false;
    Policy policy{};
    Step step;
    for (;;) {
      step = rd.Feed(in);
      // What waits for the rest of a chunk's framing stays within its room.
      if (step == Step::kMore && begun) KV_FUZZ_CHECK(in.size() <= http::kMaxChunkFraming);
      if (step == Step::kMore) {
        if (pos == bytes.size()) {
          step = rd.FeedEof();
          break;
        }
        arrive();
        continue;
      }
      if (step == Step::kHead && rd.HasBody() && !begun) {
        policy = PolicyOf(rd.request().path);
        rd.BeginBody(policy.limit, policy.budget);
        begun = true;
        continue;
      }
      if (step == Step::kHead) continue;  // no body: the next call completes it
      break;
    }
    if (step == Step::kDone && !rd.SpillFailed()) {
      const http::Request& req = rd.request();
      KV_FUZZ_CHECK(rd.BodyBytes() == req.Body().size());
      if (begun) {
        KV_FUZZ_CHECK(req.Body().size() <= policy.limit);
        if (req.body_file) {
          KV_FUZZ_CHECK(req.body.empty() && policy.budget != 0);
          KV_FUZZ_CHECK(req.body_file->Size() == req.Body().size());
        } else if (policy.budget != 0) {
          KV_FUZZ_CHECK(req.body.size() <= policy.budget);
        }
      } else {
        KV_FUZZ_CHECK(req.Body().empty());
      }
    }
    if (step == Step::kRefused) {
      const int status = rd.RefusedStatus();
      KV_FUZZ_CHECK(status == 414 || status == 431 || (status == 400 && begun));
    }
    seen.push_back(Describe(step, rd));
    if (step != Step::kDone || !rd.KeepAlive()) break;
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + size_t{data[0]} * data[0] / 16;  // 1 to 4065 bytes
  const std::string_view bytes = fuzz::Text(data + 1, size - 1);
  const auto whole = Drive(bytes, 0);
  const auto pieces = Drive(bytes, piece);
  // A request read whole in one way is read whole, and alike, in the other.
  for (size_t i = 0; i < std::min(whole.size(), pieces.size()); i++) {
    const bool done_w = whole[i].starts_with(std::to_string(static_cast<int>(Step::kDone)) + " ");
    const bool done_p = pieces[i].starts_with(std::to_string(static_cast<int>(Step::kDone)) + " ");
    if (done_w || done_p) KV_FUZZ_CHECK(whole[i] == pieces[i]);
    if (!done_w || !done_p) break;
  }
  return 0;
}
