#include <utility>

#include "internal/http/request_reader.h"

#include <algorithm>
#include <limits>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include "internal/base/strings.h"

namespace kamvoral::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

// Beast counts the request line and the fields together against one limit, so that limit holds
// both and each part is checked on its own.
constexpr size_t kHeaderLimit = kMaxRequestTarget + kMaxHeaderFields + 1024;

// When the head outgrew Beast's limit: 414 while the request line has not ended within the
// target's room, else 431.
int OversizedStatus(std::string_view head) {
  size_t eol = head.find("\r\n");
  bool line_too_long = eol == std::string_view::npos ? head.size() > kMaxRequestTarget : eol > kMaxRequestTarget + 32;
  return line_too_long ? 414 : 431;
}

}  // namespace

std::string DecodedPath(std::string_view target, std::string* raw_query) {
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (raw_query) *raw_query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
  auto decoded = str::URLDecode(path, false);
  return decoded ? *decoded : std::string(path);
}

// Parses straight into our Request. Beast's own message keeps a field in at most 64 KiB and
// throws past that; here the fields are counted instead, and a target or field block over its
// room stops the parse with a flag for the answer.
class RequestReader::Parser : public bhttp::basic_parser<true> {
 public:
  Request req;
  int refused = 0;              // 414 or 431 once the head was too large
  uint64_t memory_budget = 0;   // the body goes to a temporary file above this (0: never)
  uint64_t limit = 0;           // the most body bytes taken
  uint64_t taken = 0;           // body bytes taken so far
  uint64_t declared = 0;        // the length the head gave, for a body kept in memory
  // The room a body gets before its first bytes, whatever length it declares.
  static constexpr uint64_t kFirstRoom = 1 << 20;
  bool over_limit = false;
  bool spill_failed = false;    // the temporary file could not be made or written

 private:
  void on_request_impl(bhttp::verb, std::string_view method, std::string_view target, int version,
                       beast::error_code& ec) override {
    if (target.size() > kMaxRequestTarget) {
      refused = 414;
      ec = bhttp::error::header_limit;
      return;
    }
    req.method.assign(method);
    req.target.assign(target);
    req.version = version;
  }
  void on_response_impl(int, std::string_view, int, beast::error_code&) override {}
  void on_field_impl(bhttp::field, std::string_view name, std::string_view value, beast::error_code& ec) override {
    field_bytes_ += name.size() + value.size() + 4;  // "name: value\r\n"
    if (field_bytes_ > kMaxHeaderFields) {
      refused = 431;
      ec = bhttp::error::header_limit;
      return;
    }
    req.headers.Add(name, value);
  }
  void on_header_impl(beast::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, beast::error_code& ec) override {
    if (length && *length > limit) {
      over_limit = true;
      ec = bhttp::error::body_limit;
      return;
    }
    if (memory_budget != 0 && length && *length > memory_budget) {
      // Known to be larger than the budget: straight to the file, never gathered in memory.
      Spill();
    } else if (length) {
      declared = *length;
      req.body.reserve(static_cast<size_t>(std::min<std::uint64_t>(*length, kFirstRoom)));
    }
  }
  std::size_t on_body_impl(std::string_view body, beast::error_code& ec) override {
    Take(body, ec);
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, std::string_view, beast::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, std::string_view body, beast::error_code& ec) override {
    Take(body, ec);
    return body.size();
  }
  void on_finish_impl(beast::error_code&) override {}

  void Spill() {
    auto file = std::make_shared<BodyFile>();
    if (!file->Ok() || !file->Append(req.body)) {
      spill_failed = true;
      return;
    }
    req.body.clear();
    req.body.shrink_to_fit();
    req.body_file = std::move(file);
  }
  // Keeps body bytes in memory up to the budget, then moves them and the rest to a file.
  void Take(std::string_view data, beast::error_code& ec) {
    taken += data.size();
    if (taken > limit) {
      over_limit = true;
      ec = bhttp::error::body_limit;
      return;
    }
    if (spill_failed) return;
    if (req.body_file) {
      spill_failed = !req.body_file->Append(data);
      return;
    }
    // A client that sent the first room's worth gets room for all it declared at once, rather
    // than a buffer that doubles its way there and may end up with nearly twice the room.
    if (declared != 0 && req.body.size() + data.size() > req.body.capacity()) {
      req.body.reserve(static_cast<size_t>(declared));
    }
    req.body.append(data);
    if (memory_budget != 0 && req.body.size() > memory_budget) Spill();
  }

  size_t field_bytes_ = 0;
};

RequestReader::RequestReader() : p_(std::make_unique<Parser>()) {
  // Each route's own limit is applied by BeginBody. (Beast 1.74 compares a length with a
  // disabled limit as if it were above it, so the largest value stands for none.)
  p_->body_limit(std::numeric_limits<std::uint64_t>::max());
  p_->header_limit(static_cast<std::uint32_t>(kHeaderLimit));
  p_->eager(false);             // stop once the head is complete
}

RequestReader::~RequestReader() = default;

Request& RequestReader::request() { return p_->req; }

bool RequestReader::SawBytes() const { return p_->got_some(); }

bool RequestReader::HasBody() const { return head_done_ && !p_->is_done(); }

std::optional<uint64_t> RequestReader::ContentLength() const {
  if (!head_done_) return std::nullopt;
  auto n = p_->content_length();
  return n ? std::optional<uint64_t>(*n) : std::nullopt;
}

bool RequestReader::KeepAlive() const { return head_done_ && p_->keep_alive(); }

bool RequestReader::SpillFailed() const { return p_->spill_failed; }

uint64_t RequestReader::BodyBytes() const { return p_->taken; }

void RequestReader::BeginBody(uint64_t limit, uint64_t memory_budget) {
  p_->limit = limit;
  p_->memory_budget = memory_budget;
  p_->eager(true);
  body_begun_ = true;
  if (auto n = ContentLength(); n && *n > limit) failed_ = Step::kTooLarge;
}

RequestReader::Step RequestReader::Finish() {
  done_ = true;
  if (p_->req.body_file && !p_->spill_failed && !p_->req.body_file->Map()) p_->spill_failed = true;
  return Step::kDone;
}

RequestReader::Step RequestReader::Feed(std::string& in) {
  if (failed_) return *failed_;
  if (done_) return Step::kDone;
  if (head_done_) {
    if (p_->is_done()) return Finish();
    if (!body_begun_) return Step::kHead;
  }
  // The bytes used leave `in` once, on the way out.
  size_t off = 0;
  struct Used {
    std::string& in;
    const size_t& off;
    ~Used() { in.erase(0, off); }
  } used_bytes{in, off};
  for (;;) {
    const size_t avail = in.size() - off;
    if (avail == 0) return Step::kMore;
    // The chunk parser takes a last chunk that it has begun to read as shown again in full, and
    // counts on at least five bytes then ("\r\n0\r\n"), which a body that opens with its last
    // chunk need not have yet. Any unfinished chunked body still needs five bytes or more
    // ("0\r\n\r\n" at the least), so fewer wait for the next ones.
    if (head_done_ && p_->chunked() && avail < 5) return Step::kMore;
    // A chunked body goes to the parser at most a framing's room at a time: a size line or a
    // trailer section that has not ended within it never will within the bound.
    const size_t give = head_done_ && p_->chunked() ? std::min(avail, kMaxChunkFraming) : avail;
    beast::error_code ec;
    const size_t used = p_->put(boost::asio::const_buffer(in.data() + off, give), ec);
    if (ec == bhttp::error::header_limit) {
      // A request line that was read had a target within its room: the fields overflowed.
      const std::string_view rest = std::string_view(in).substr(off);
      refused_ = p_->refused ? p_->refused : p_->req.method.empty() ? OversizedStatus(rest) : 431;
      off += used;
      return *(failed_ = Step::kRefused);
    }
    off += used;
    if (ec == bhttp::error::need_more) {
      if (used > 0) continue;  // what is left starts a new piece: it gets a room of its own
      if (give < avail) {
        refused_ = 400;
        return *(failed_ = Step::kRefused);
      }
      return Step::kMore;
    }
    if (ec == bhttp::error::body_limit || p_->over_limit) return *(failed_ = Step::kTooLarge);
    if (ec) return *(failed_ = Step::kBad);
    if (!head_done_ && p_->is_header_done()) {
      head_done_ = true;
      Request& req = p_->req;
      req.path = DecodedPath(req.target, &req.raw_query);
      return Step::kHead;
    }
    if (p_->is_done()) return Finish();
    if (used == 0) return Step::kMore;
  }
}

RequestReader::Step RequestReader::FeedEof() {
  if (failed_) return *failed_;
  if (done_) return Step::kDone;
  if (!p_->got_some()) return *(failed_ = Step::kBad);
  beast::error_code ec;
  p_->put_eof(ec);
  if (ec || !p_->is_done()) return *(failed_ = Step::kBad);
  return Finish();
}

}  // namespace kamvoral::http
