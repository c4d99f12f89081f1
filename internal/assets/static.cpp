/*
 * Serves the files of a Tree under /static/, with entity tags, conditional requests and byte
 * ranges, and the service worker script through a handler of its own. StaticAssets does the work
 * that is needed once: it hashes the files into a tag table, wraps each in a PackedBody and puts
 * both into a State that the two handlers share. A file request is checked for path, then
 * existence, then method, before ServeContent picks the status and fills the response. Only after
 * a 200 is the file's PackedBody offered to the compression layer. The State refers to the tree
 * without owning it, so the tree must outlive the handlers.
 */
#include "internal/assets/static.h"

#include "internal/assets/compress.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "internal/base/strings.h"
#include "internal/base/ulid.h"

namespace kamvoral::assets {

namespace {

constexpr std::string_view kPrefix = "/static/";
constexpr std::string_view kNotFound = "404 page not found";

// The tag is the first 8 bytes of the SHA-256 as 16 hex digits in quotes, so it changes with the
// content and not with the path. An empty result means that hashing failed, and the comparisons
// below treat it as having no tag.
std::string ETagOf(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr) != 1 || n < 8) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  for (int i = 0; i < 8; i++) {
    tag += kHex[md[i] >> 4];
    tag += kHex[md[i] & 0xf];
  }
  tag += '"';
  return tag;
}

// A tree path as a request may name it: no empty, "." or ".." segments, no backslashes.
bool CleanPath(std::string_view p) {
  if (p.empty() || p.find('\\') != std::string_view::npos || p.find('\0') != std::string_view::npos) {
    return false;
  }
  // Refused rather than resolved: "fonts/../kamvoral.css" does not reach the stylesheet, it gets a
  // 404.
  for (std::string_view seg : str::Split(p, '/')) {
    if (seg.empty() || seg == "." || seg == "..") return false;
  }
  return true;
}

// The entity tags of an If-None-Match / If-Match / If-Range value.
std::vector<std::string_view> ETagList(std::string_view v) {
  // The entries are views into v, so they are valid only as long as the header value is.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == ',')) i++;
    if (i >= v.size()) break;
    if (v[i] == '*') {
      out.push_back("*");
      i++;
      continue;
    }
    size_t start = i;
    // Start stays in front of the W/ so that the entry keeps it and IsWeak can tell. W/"a", "b"
    // gives the two entries W/"a" and "b".
    if (v.substr(i, 2) == "W/") i += 2;
    if (i >= v.size() || v[i] != '"') break;  // malformed: stop reading
    size_t close = v.find('"', i + 1);
    // A tag without its closing quote ends the reading, but the tags found before it still count.
    if (close == std::string_view::npos) break;
    out.push_back(v.substr(start, close + 1 - start));
    i = close + 1;
  }
  return out;
}

bool IsWeak(std::string_view tag) { return tag.substr(0, 2) == "W/"; }
std::string_view Opaque(std::string_view tag) { return IsWeak(tag) ? tag.substr(2) : tag; }

// Weak comparison (If-None-Match): the opaque parts are equal.
bool NoneMatchHit(std::string_view header, std::string_view etag) {
  for (std::string_view t : ETagList(header)) {
    // The star matches even when the file has no tag; other entries need one.
    if (t == "*") return true;
    if (!etag.empty() && Opaque(t) == Opaque(etag)) return true;
  }
  return false;
}

// Strong comparison (If-Match, If-Range): neither tag is weak and they are equal.
bool StrongHit(std::string_view header, std::string_view etag, bool star_ok) {
  for (std::string_view t : ETagList(header)) {
    // If-Match may use a star for any existing file. If-Range passes star_ok as false, so there a
    // star proves nothing and is skipped.
    if (t == "*") {
      if (star_ok) return true;
      continue;
    }
    if (!etag.empty() && !IsWeak(t) && !IsWeak(etag) && t == etag) return true;
  }
  return false;
}

// A piece of the body. ParseRanges stores only pieces with a length of at least 1 that end within
// the body, so ContentRange and substr need no checks of their own.
struct ByteRange {
  uint64_t start;
  uint64_t length;
};

std::optional<uint64_t> Digits(std::string_view s) {
  // 18 digits stay below 10^18 and so fit in 64 bits without an overflow check. Longer numbers,
  // signs and inner spaces make the whole header invalid.
  if (s.empty() || s.size() > 18) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// KIgnore leads to the whole body with 200, kInvalid and kNoOverlap to a 416 with different texts.
// With kOk there is at least one range.
enum class RangeParse { kOk, kInvalid, kNoOverlap, kIgnore };

// Reads "bytes=a-b, c-, -n" against a body of size bytes.
RangeParse ParseRanges(std::string_view header, uint64_t size, std::vector<ByteRange>* out) {
  header = str::Trim(header);
  if (!str::StartsWith(header, "bytes=")) return RangeParse::kIgnore;  // unknown unit
  bool overlap_missed = false;
  for (std::string_view part : str::Split(header.substr(6), ',')) {
    part = str::Trim(part);
    if (part.empty()) continue;
    size_t dash = part.find('-');
    if (dash == std::string_view::npos) return RangeParse::kInvalid;
    std::string_view a = str::Trim(part.substr(0, dash));
    std::string_view b = str::Trim(part.substr(dash + 1));
    if (a.empty()) {
      auto n = Digits(b);  // suffix: the last n bytes
      if (!n) return RangeParse::kInvalid;
      if (*n == 0 || size == 0) {
        overlap_missed = true;
        continue;
      }
      // For a body of 1000 bytes "-200" gives start 800 and length 200, and "-5000" is cut down to
      // the whole body.
      uint64_t len = std::min(*n, size);
      out->push_back({size - len, len});
      continue;
    }
    auto start = Digits(a);
    if (!start) return RangeParse::kInvalid;
    uint64_t end;
    if (b.empty()) {
      end = size == 0 ? 0 : size - 1;
    } else {
      auto e = Digits(b);
      if (!e || *e < *start) return RangeParse::kInvalid;
      // An end past the body is cut to the last byte: "900-2000" of 1000 bytes ends at 999, length
      // 100. The test for size 0 keeps size - 1 from wrapping around.
      end = std::min(*e, size == 0 ? 0 : size - 1);
    }
    // A range that starts past the end is dropped without spoiling the others: "0-9, 5000-" of
    // 1000 bytes still yields the first ten.
    if (*start >= size) {
      overlap_missed = true;
      continue;
    }
    out->push_back({*start, end - *start + 1});
  }
  // With nothing usable, a missed range tells "no overlap" apart from a header such as "bytes=,"
  // that holds no range at all.
  if (out->empty()) return overlap_missed ? RangeParse::kNoOverlap : RangeParse::kInvalid;
  return RangeParse::kOk;
}

std::string ContentRange(const ByteRange& r, uint64_t size) {
  // The header names the last byte, not the one after it: start 900 and length 100 of 1000 give
  // "bytes 900-999/1000".
  return fmt::format("bytes {}-{}/{}", r.start, r.start + r.length - 1, size);
}

// Leading bytes that mark a file as binary in the sniffing rules of browsers.
bool LooksBinary(std::string_view head) {
  // Tab, line feed, form feed, carriage return and escape are let through, as they occur in text.
  // The unsigned type matters: as negative values, bytes from 0x80 up would pass the first test
  // and make UTF-8 text look binary.
  for (unsigned char c : head) {
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f)) return true;
  }
  return false;
}

// Shared by both handlers. A PackedBody holds once_flags, which can be neither copied nor moved,
// so the map keeps it behind a pointer.
struct State {
  const Tree* tree;
  ETagTable etags;
  // The compressed forms of the tree's files, by path; the files never change.
  std::map<std::string_view, std::unique_ptr<PackedBody>, std::less<>> packed;
};

}  // namespace

ETagTable StaticETags(const Tree& tree) {
  ETagTable table;
  for (const File& f : tree.Files()) {
    std::string tag = ETagOf(f.data);
    if (tag.empty()) break;  // a file that cannot be hashed ends the walk; the rest go without
    table.emplace(std::string(f.path), std::move(tag));
  }
  return table;
}

std::string ContentTypeFor(std::string_view path, std::string_view data) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".ico", "image/vnd.microsoft.icon"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},
  };
  // The dot is looked for in the last segment only, so a directory such as "v1.2/" does not supply
  // an extension.
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext = str::ToLower(name.substr(dot));
    for (const auto& [e, type] : kTypes) {
      if (ext == e) return std::string(type);
    }
  }
  std::string_view head = data.substr(0, 512);
  std::string lower = str::ToLower(str::Trim(head.substr(0, 64)));
  if (str::StartsWith(lower, "<!doctype html") || str::StartsWith(lower, "<html")) {
    return "text/html; charset=utf-8";
  }
  // The signatures must be tested before LooksBinary: the PNG one contains 0x1a, which would turn
  // the file into application/octet-stream.
  if (str::StartsWith(head, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (str::StartsWith(head, "\xff\xd8\xff")) return "image/jpeg";
  if (str::StartsWith(head, "%PDF-")) return "application/pdf";
  if (str::StartsWith(head, "wOF2")) return "font/woff2";
  if (LooksBinary(head)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

void ServeContent(const http::Request& req, http::Response& res, std::string_view data,
                  std::string_view content_type, std::string_view etag) {
  const uint64_t size = data.size();
  res.written = true;

  // Preconditions, in the order HTTP gives them.
  if (req.headers.Has("If-Match") && !StrongHit(req.Header("If-Match"), etag, true)) {
    res.Text(412, "Precondition Failed");
    return;
  }
  // The 304 keeps the ETag and Cache-Control that the handler set before the call, but has no body
  // and no headers describing one.
  if (req.headers.Has("If-None-Match") && NoneMatchHit(req.Header("If-None-Match"), etag)) {
    res.status = 304;
    res.body.clear();
    res.headers.Remove("Content-Type");
    res.headers.Remove("Content-Length");
    return;
  }

  res.headers.Set("Content-Type", content_type);
  res.headers.Set("Accept-Ranges", "bytes");

  std::string_view range = req.Header("Range");
  bool use_range = !range.empty();
  // When the client's tag no longer matches, the range is ignored and the whole file goes out, so
  // that a new piece is not joined to an old copy.
  if (use_range && req.headers.Has("If-Range")) {
    // Only an entity tag can validate a range here: the tree's files carry no dates.
    use_range = StrongHit(req.Header("If-Range"), etag, false);
  }
  std::vector<ByteRange> ranges;
  RangeParse parsed = use_range ? ParseRanges(range, size, &ranges) : RangeParse::kIgnore;
  if (parsed == RangeParse::kInvalid || parsed == RangeParse::kNoOverlap) {
    res.headers.Set("Content-Range", fmt::format("bytes */{}", size));
    res.Text(416, parsed == RangeParse::kNoOverlap ? "invalid range: failed to overlap" : "invalid range");
    return;
  }
  uint64_t total = 0;
  // Overlaps are counted twice: "0-599, 400-999" of 1000 bytes adds up to 1200 and gets the whole
  // file. A sum equal to the size still gets a 206.
  for (const auto& r : ranges) total += r.length;
  if (parsed != RangeParse::kOk || total > size) {
    // No range, or ranges that add up to more than the file: the whole file is cheaper.
    res.status = 200;
    res.body.assign(data);
    return;
  }

  res.status = 206;
  if (ranges.size() == 1) {
    res.headers.Set("Content-Range", ContentRange(ranges[0], size));
    res.body.assign(data.substr(ranges[0].start, ranges[0].length));
    return;
  }
  // 15 random bytes make a boundary of 30 hex digits, which is most unlikely to occur in the file
  // data.
  unsigned char rnd[15];
  RandomBytes(rnd, sizeof rnd);
  std::string boundary;
  for (unsigned char b : rnd) boundary += fmt::format("{:02x}", b);
  std::string body;
  for (size_t i = 0; i < ranges.size(); i++) {
    // The line break before a delimiter belongs to the delimiter and not to the data of the part
    // before it; the first has no part before it and goes without.
    body += i == 0 ? "--" : "\r\n--";
    body += boundary;
    body += "\r\nContent-Range: " + ContentRange(ranges[i], size);
    body += "\r\nContent-Type: " + std::string(content_type) + "\r\n\r\n";
    body.append(data.substr(ranges[i].start, ranges[i].length));
  }
  body += "\r\n--" + boundary + "--\r\n";
  // Replaces the file's type set above, which now stands in the header of each part.
  res.headers.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  res.body = std::move(body);
}

Result<StaticHandlers> StaticAssets() { return StaticAssets(StaticTree()); }

Result<StaticHandlers> StaticAssets(const Tree& tree) {
  if (tree.Empty()) return Fail("open static tree: no files");
  auto state = std::make_shared<State>(State{&tree, StaticETags(tree), {}});
  // Each file gets an entry, which the at() call in the file handler relies on, as it throws for
  // an unknown path.
  for (const File& f : tree.Files()) state->packed.emplace(f.path, std::make_unique<PackedBody>(f.data));

  StaticHandlers h;
  h.files = [state](http::Request& req, http::Response& res) {
    std::string_view path = req.path;
    bool prefixed = str::StartsWith(path, kPrefix);
    std::string_view key = prefixed ? path.substr(kPrefix.size()) : std::string_view();
    std::string_view etag;
    if (prefixed) {
      auto it = state->etags.find(key);
      if (it != state->etags.end()) {
        etag = it->second;
        res.headers.Set("ETag", etag);
      }
    }
    // The browser may keep a copy but must ask before using it; the ETag then makes the answer a
    // 304 if the file is the same.
    res.headers.Set("Cache-Control", "no-cache");
    const File* file = prefixed && CleanPath(key) ? state->tree->Find(key) : nullptr;
    if (!file) {
      // The tag was set before the lookup, so it is taken off again and a 404 carries no
      // validator.
      res.headers.Remove("ETag");
      res.Text(404, kNotFound);
      return;
    }
    // Comes after the lookup, so a POST to a file that does not exist gets 404 and not 405.
    if (req.method != "GET" && req.method != "HEAD") {
      res.headers.Set("Allow", "GET, HEAD");
      res.Text(405, "Method Not Allowed");
      return;
    }
    ServeContent(req, res, file->data, ContentTypeFor(file->path, file->data), etag);
    // Only a 200 carries the whole file; a 206 has a part of it and a 304 nothing, so a kept
    // compressed form would not match them.
    if (res.status == 200) Offer(req, *state->packed.at(file->path));
  };
  h.service_worker = [state](http::Request&, http::Response& res) {
    res.headers.Set("Cache-Control", "no-cache");
    const File* sw = state->tree->Find("sw.js");
    if (!sw) {
      res.Text(404, kNotFound);
      return;
    }
    // Lets the script be registered for the whole site, which the browser would otherwise limit to
    // the directory it is served from.
    res.headers.Set("Service-Worker-Allowed", "/");
    res.Send(200, "application/javascript", std::string(sw->data));
  };
  return h;
}

}  // namespace kamvoral::assets
