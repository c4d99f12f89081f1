/*
 * Puts, fetches and lists S3 objects over libcurl, with SigV4-signed requests. S3Client::New
 * resolves the configuration into a scheme, host and bucket path; Put, Get, GetToFile and List
 * then each fill in a Request and hand it to Perform, which hashes the payload, signs the headers
 * and runs one blocking transfer. The curl callbacks share a Transfer on Perform's stack, and
 * CheckAnswer turns a transport error or a status outside 200 to 299 into a failed Status. An
 * upload carries its SHA-256 as metadata, and a fetch returns the stored digest beside the bytes
 * for the caller to compare.
 */
#include "internal/backup/s3.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "internal/backup/sigv4.h"
#include "internal/base/strings.h"

namespace kamvoral::backup {

namespace {

// Bounds the connection phase only. The transfer as a whole has no limit, so a large object may
// take as long as it keeps moving.
constexpr long kConnectTimeoutSeconds = 10;
// A transfer that moves less than one byte a second for this long is given up.
constexpr long kStallSeconds = 30;
// How much of an error answer is kept for the message.
constexpr size_t kMaxErrorBody = 64 * 1024;
// The user metadata that keeps the SHA-256 of an object's bytes with it. Unlike the ETag, which
// is the MD5 only for some uploads and encryption settings, every store hands it back unchanged.
constexpr std::string_view kSha256Header = "x-amz-meta-sha256";

// '/', '%' and space do not pass, so ResolveTarget can put the name into the host as written.
bool BucketChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool HostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

// UTC as eight digits, 'T', six digits and 'Z'. Perform calls it once per request and uses that
// string for both the signature and the header, since two clock readings could differ.
std::string AmzDate() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Clients created at once on several threads wait here for a single initialisation, which must be
// done before the first curl_easy_init.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The size of the code point picks one to four bytes. U+00E9 takes two: 0xE9 >> 6 is 3, giving
// 0xC3, and 0xE9 & 0x3F is 0x29, giving 0xA9.
void AppendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | ((cp >> 18) & 0x07));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The short form of an error answer: "403 AccessDenied: Access Denied".
std::string DescribeFailure(long status, std::string_view body) {
  // XmlElement moves pos past what it finds, so each search starts again at 0 and the two elements
  // may come in either order. A body with neither leaves just the status.
  size_t pos = 0;
  auto code = XmlElement(body, "Code", pos);
  pos = 0;
  auto message = XmlElement(body, "Message", pos);
  std::string out = fmt::format("status {}", status);
  if (code) out += " " + *code;
  if (message && !message->empty()) out += ": " + *message;
  return out;
}

// One request's transfer state, shared with curl's callbacks.
struct Transfer {
  std::stop_token stop;
  CURL* curl = nullptr;
  // Upload source.
  std::string_view bytes;
  size_t sent = 0;
  // -1 means the payload is in bytes.
  int in_fd = -1;
  // Download sinks: a file for successful answers, else memory.
  int out_fd = -1;
  // Lets Perform report a local write error as such; curl itself only sees a callback that took
  // too few bytes.
  bool write_failed = false;
  std::string body;
  // The stored SHA-256 the final answer names (kSha256Header).
  std::string sha256;
};

// Returning 0 tells curl that the body is over: at end of file, or once sent has reached the end
// of bytes.
size_t ReadBody(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t want = size * n;
  if (t->in_fd >= 0) {
    ssize_t got = ::read(t->in_fd, buf, want);
    // A failed read must not be cast: -1 would become a huge byte count.
    return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
  }
  size_t left = t->bytes.size() - t->sent;
  // With 100 bytes and a 64-byte buffer, the calls give 64, then 36, then 0.
  size_t take = want < left ? want : left;
  std::memcpy(buf, t->bytes.data() + t->sent, take);
  t->sent += take;
  return take;
}

// Must return len when all went well; any smaller count makes curl fail the transfer.
size_t WriteBody(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  long status = 0;
  // The status is already known here, because the headers arrive before the body. It keeps an
  // error answer out of the output file and sends it to body, where DescribeFailure reads it.
  curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  if (t->out_fd >= 0 && status >= 200 && status < 300) {
    size_t done = 0;
    // write may take only part of the buffer, so the loop goes on from done; an interrupted call
    // is tried again.
    while (done < len) {
      ssize_t w = ::write(t->out_fd, buf + done, len - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        t->write_failed = true;
        return 0;
      }
      done += static_cast<size_t>(w);
    }
    return len;
  }
  // Bytes past the cap are dropped but reported as taken, so the transfer still ends normally and
  // its status survives. The test comes before the append, so body may pass the cap by part of one
  // chunk. Without out_fd there is no cap, as body may then be the object itself.
  if (t->out_fd >= 0 && t->body.size() >= kMaxErrorBody) return len;
  t->body.append(buf, len);
  return len;
}

// One header line of the answer. A status line starts a new answer (after an interim one).
size_t ReadHeader(char* buf, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(buf, size * n);
  if (str::StartsWith(line, "HTTP/")) {
    t->sha256.clear();
    return line.size();
  }
  // Header names are compared without regard to case, as HTTP requires. Lines without a colon,
  // such as the blank one that ends the headers, fall through.
  size_t colon = line.find(':');
  if (colon != std::string_view::npos &&
      str::EqualsFold(str::Trim(line.substr(0, colon)), kSha256Header)) {
    t->sha256 = str::ToLower(str::TrimSpace(line.substr(colon + 1)));
  }
  return line.size();
}

// A nonzero result makes curl_easy_perform return CURLE_ABORTED_BY_CALLBACK. curl also calls this
// while no data moves, so a stop is noticed during a stall too.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->stop.stop_requested() ? 1 : 0;
}

// key already has the client's prefix on it, and is empty when the request addresses the bucket
// itself. upload is borrowed and must outlive Perform; null means no body is sent.
struct Request {
  std::string method;
  std::string key;
  std::map<std::string, std::string> query;
  const Payload* upload = nullptr;
  int out_fd = -1;  // GetToFile
};

// A completed exchange, whatever its status: a 404 arrives here too and only CheckAnswer makes it
// an error. body stays empty after a successful download to a file.
struct Answer {
  long status = 0;
  std::string body;
  std::string sha256;  // kSha256Header of the answer, empty when it has none
};

}  // namespace

// Returns the text of the next such element from pos on and moves pos past its closing tag, so a
// loop can walk repeated elements; when nothing is found, pos stays put. It is a plain text
// search: an opening tag with attributes does not match, and nesting is not tracked.
std::optional<std::string> XmlElement(std::string_view xml, std::string_view tag, size_t& pos) {
  std::string open = "<" + std::string(tag) + ">";
  std::string close = "</" + std::string(tag) + ">";
  size_t start = xml.find(open, pos);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  size_t end = xml.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  pos = end + close.size();
  std::string_view raw = xml.substr(start, end - start);
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); i++) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    size_t semi = raw.find(';', i);
    if (semi == std::string_view::npos) {
      out += raw[i];
      continue;
    }
    // In "a&amp;b" i is 1 and semi is 5, so ent is "amp" and '&' is added; i then becomes 5 and
    // the loop goes on at 'b'.
    std::string_view ent = raw.substr(i + 1, semi - i - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    const auto* named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                     [&](const auto& n) { return n.first == ent; });
    if (named != std::end(kNamed)) {
      out += named->second;
    } else if (!ent.empty() && ent[0] == '#') {
      // "&#x41;" is read in base 16 and "&#65;" in base 10; both give 'A'.
      bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
      std::string digits(ent.substr(hex ? 2 : 1));
      AppendUtf8(out, std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10));
    } else {
      out.append(raw.substr(i, semi - i + 1));  // unknown: kept as written
    }
    i = semi;
  }
  return out;
}

// Works out the URL parts shared by each request. Bucket "data" with no region or endpoint gives
// host data.s3.us-east-1.amazonaws.com and an empty bucket_path; with force_path_style it gives
// s3.us-east-1.amazonaws.com and "/data".
Result<S3Target> ResolveTarget(const S3Config& cfg) {
  S3Target t;
  if (cfg.bucket.empty() || cfg.bucket.size() > 255) {
    return Fail(fmt::format("invalid bucket name \"{}\"", cfg.bucket));
  }
  for (char c : cfg.bucket) {
    if (!BucketChar(c)) return Fail(fmt::format("invalid bucket name \"{}\"", cfg.bucket));
  }
  t.region = cfg.region.empty() ? "us-east-1" : cfg.region;
  if (t.region.size() > 64) return Fail(fmt::format("invalid region \"{}\"", cfg.region));
  for (char c : t.region) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return Fail(fmt::format("invalid region \"{}\"", cfg.region));
  }

  std::string host;
  std::string port;
  std::string_view ep = str::Trim(cfg.endpoint);
  t.scheme = "https";
  if (ep.empty()) {
    host = "s3." + t.region + ".amazonaws.com";
  } else {
    auto bad = [&](std::string_view why) {
      return Fail(fmt::format("invalid endpoint \"{}\": {}", cfg.endpoint, why));
    };
    // Used only to recognise the scheme in any case; the prefix is then cut from ep itself.
    std::string lower = str::ToLower(ep);
    if (str::StartsWith(lower, "https://")) {
      ep.remove_prefix(8);
    } else if (str::StartsWith(lower, "http://")) {
      t.scheme = "http";
      ep.remove_prefix(7);
    } else if (str::Contains(ep, "://")) {
      return bad("only http and https are supported");
    }
    while (!ep.empty() && ep.back() == '/') ep.remove_suffix(1);
    // Trailing slashes are gone by now, so a '/' found here means a path was given.
    if (ep.find_first_of("/?#@ \\") != std::string_view::npos) {
      return bad("give scheme, host and port only");
    }
    std::string_view hp = ep;
    if (!hp.empty() && hp[0] == '[') {  // IPv6 literal
      size_t close = hp.find(']');
      if (close == std::string_view::npos) return bad("unclosed '['");
      // The brackets stay in host, since URL and Host header need them: "[::1]:9000" gives "[::1]"
      // and "9000".
      host = std::string(hp.substr(0, close + 1));
      for (char c : host.substr(1, host.size() - 2)) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                  c == ':' || c == '.';
        if (!ok) return bad("invalid host");
      }
      hp.remove_prefix(close + 1);
      if (!hp.empty()) {
        if (hp[0] != ':') return bad("invalid host");
        port = std::string(hp.substr(1));
      }
    } else {
      size_t colon = hp.find(':');
      host = std::string(hp.substr(0, colon));
      if (colon != std::string_view::npos) port = std::string(hp.substr(colon + 1));
      for (char c : host) {
        if (!HostChar(c)) return bad("invalid host");
      }
    }
    if (host.empty() || host == "[]") return bad("no host");
    if (!port.empty()) {
      auto p = str::ParseInt(port);
      if (!p || *p < 1 || *p > 65535 || port[0] == '+' || port[0] == '-') {
        return bad("invalid port");
      }
      if ((t.scheme == "https" && *p == 443) || (t.scheme == "http" && *p == 80)) port.clear();
    }
  }
  if (cfg.force_path_style) {
    t.bucket_path = "/" + UriEncode(cfg.bucket, false);
  } else {
    host = cfg.bucket + "." + host;
  }
  t.host = port.empty() ? host : host + ":" + port;
  return t;
}

// Perform uses this one string both as the signed URI and as the path in the URL, so the two
// cannot differ. An empty key gives the bucket's own path, ending in '/'.
std::string ObjectPath(const S3Target& t, std::string_view key) {
  return t.bucket_path + "/" + UriEncode(key, true);
}

// The only step that validates the configuration. Trailing slashes are cut from the prefix because
// Key adds its own: "backups//" becomes "backups".
Result<std::unique_ptr<S3Client>> S3Client::New(const S3Config& cfg, std::string prefix) {
  auto target = ResolveTarget(cfg);
  if (!target) return tl::unexpected(target.error());
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  GlobalInit();
  return std::unique_ptr<S3Client>(new S3Client(cfg, *target, std::move(prefix)));
}

std::string S3Client::Key(std::string_view name) const {
  if (prefix_.empty()) return std::string(name);
  return prefix_ + "/" + std::string(name);
}

namespace {

// Opens a curl handle per request and blocks until the transfer ends. Errors are for an unreadable
// payload, a failed transfer or a stop; any HTTP status is returned as an Answer. The local
// destructors release the descriptor, header list and handle on each return path.
Result<Answer> Perform(const S3Config& cfg, const S3Target& target, std::stop_token stop,
                       const Request& req) {
  Transfer t;
  t.stop = stop;
  t.out_fd = req.out_fd;

  PayloadDigests digests;
  if (req.upload) {
    if (!req.upload->file.empty()) {
      // The file is read twice, here for the digests and size and later by ReadBody. It must not
      // change in between, as the signed headers describe the first reading.
      auto d = DigestFile(req.upload->file);
      if (!d) return tl::unexpected(d.error());
      digests = *d;
      t.in_fd = ::open(req.upload->file.c_str(), O_RDONLY | O_CLOEXEC);
      if (t.in_fd < 0) {
        return Fail(fmt::format("open {}: {}", req.upload->file, std::strerror(errno)));
      }
    } else {
      t.bytes = req.upload->bytes;
      digests = DigestBytes(t.bytes);
    }
  } else {
    // A request without a body still signs a payload hash, that of zero bytes.
    digests.sha256_hex = Sha256Hex("");
  }
  struct CloseIn {
    int& fd;
    ~CloseIn() {
      if (fd >= 0) ::close(fd);
    }
  } close_in{t.in_fd};

  // Each header signed here must be sent below with the same value, or the server computes another
  // signature and refuses the request. Content-Type is sent but not signed.
  SigningRequest sr;
  sr.method = req.method;
  sr.canonical_uri = ObjectPath(target, req.key);
  sr.canonical_query = CanonicalQuery(req.query);
  sr.amz_date = AmzDate();
  sr.region = target.region;
  sr.access_key_id = cfg.access_key_id;
  sr.secret_access_key = cfg.secret_access_key;
  sr.payload_sha256_hex = digests.sha256_hex;
  sr.headers["host"] = target.host;
  sr.headers["x-amz-content-sha256"] = digests.sha256_hex;
  sr.headers["x-amz-date"] = sr.amz_date;
  if (req.upload) {
    sr.headers["content-md5"] = digests.md5_base64;
    sr.headers[std::string(kSha256Header)] = digests.sha256_hex;
  }
  Signature sig = SignV4(sr);

  CURL* curl = curl_easy_init();
  if (!curl) return Fail("curl: cannot create a handle");
  t.curl = curl;
  // curl keeps only a pointer to the header list, so the list has to live until the transfer is
  // over.
  struct Cleanup {
    CURL* c;
    curl_slist* h = nullptr;
    ~Cleanup() {
      curl_slist_free_all(h);
      curl_easy_cleanup(c);
    }
  } cleanup{curl};

  std::string url = target.scheme + "://" + target.host + sr.canonical_uri;
  if (!sr.canonical_query.empty()) url += "?" + sr.canonical_query;
  auto add = [&](const std::string& line) {
    cleanup.h = curl_slist_append(cleanup.h, line.c_str());
  };
  add("Host: " + target.host);
  add("x-amz-content-sha256: " + digests.sha256_hex);
  add("x-amz-date: " + sr.amz_date);
  add("Authorization: " + sig.authorization);
  if (req.upload) {
    add("Content-MD5: " + digests.md5_base64);
    add(fmt::format("{}: {}", kSha256Header, digests.sha256_hex));
    add("Content-Type: application/octet-stream");
  }
  add("Expect:");  // send the body at once instead of waiting for "100 Continue"

  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.h);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // The signature covers host and path, so it would not hold at a redirect's target. A 3xx answer
  // reaches CheckAnswer and fails there.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "kamvoral-backup");
  // Without this curl never calls Progress, and a stop would go unnoticed.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReadHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  if (req.upload) {
    // Makes curl send PUT by itself; req.method then enters only the signature, so it must be
    // "PUT" whenever upload is set.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &t);
    // With the size known, curl sends a Content-Length instead of chunked encoding.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(digests.size));
  } else if (req.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) {
    if (rc == CURLE_ABORTED_BY_CALLBACK && stop.stop_requested()) return Fail("canceled");
    if (t.write_failed) return Fail(fmt::format("write: {}", std::strerror(errno)));
    std::string detail = errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc);
    return Fail(detail);
  }
  Answer a;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
  a.body = std::move(t.body);
  a.sha256 = std::move(t.sha256);
  return a;
}

// The error kind kNotFound on a 404 lets callers tell a missing object from other failures.
Status CheckAnswer(const Result<Answer>& a, std::string_view what) {
  if (!a) return Wrap(what, a.error());
  if (a->status >= 200 && a->status < 300) return Ok();
  return Fail(fmt::format("{}: {}", what, DescribeFailure(a->status, a->body)),
              a->status == 404 ? std::string(kNotFound) : std::string());
}

}  // namespace

Status S3Client::Put(std::stop_token stop, std::string_view name, const Payload& body) {
  Request req;
  req.method = "PUT";
  req.key = Key(name);
  req.upload = &body;
  return CheckAnswer(Perform(cfg_, target_, stop, req), "put " + req.key);
}

// Holds the whole object in memory, whatever its size; GetToFile streams it to disk instead.
Result<Fetched> S3Client::Get(std::stop_token stop, std::string_view name) {
  Request req;
  req.method = "GET";
  req.key = Key(name);
  auto a = Perform(cfg_, target_, stop, req);
  if (auto st = CheckAnswer(a, "get " + req.key); !st) return tl::unexpected(st.error());
  return Fetched{std::move(a->body), std::move(a->sha256)};
}

Result<Fetched> S3Client::GetToFile(std::stop_token stop, std::string_view name,
                                    const std::string& path) {
  // The file is created or emptied before the request is made, so a failure leaves it empty or
  // partial, and removing it is up to the caller.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Fail(fmt::format("create {}: {}", path, std::strerror(errno)));
  Request req;
  req.method = "GET";
  req.key = Key(name);
  req.out_fd = fd;
  auto a = Perform(cfg_, target_, stop, req);
  // Closed before the answer is checked, so that no return path leaks it. A failed close counts as
  // a failed write, since some file systems report write errors only then.
  int closed = ::close(fd);
  if (auto st = CheckAnswer(a, "get " + req.key); !st) return tl::unexpected(st.error());
  if (closed != 0) return Fail(fmt::format("write {}: {}", path, std::strerror(errno)));
  return Fetched{{}, std::move(a->sha256)};
}

Result<std::vector<std::string>> S3Client::List(std::stop_token stop, std::string_view prefix) {
  std::vector<std::string> names;
  std::string full = Key(prefix);
  std::string token;
  // Turns full keys back into names as Key takes them: with prefix "backups" strip is 8, and
  // "backups/generation" becomes "generation".
  size_t strip = prefix_.empty() ? 0 : prefix_.size() + 1;
  for (int page = 0;; page++) {
    Request req;
    req.method = "GET";
    req.key = "";
    req.query = {{"list-type", "2"}, {"prefix", full}};
    if (!token.empty()) req.query["continuation-token"] = token;
    auto a = Perform(cfg_, target_, stop, req);
    if (auto st = CheckAnswer(a, "list " + full); !st) return tl::unexpected(st.error());
    size_t pos = 0;
    while (auto key = XmlElement(a->body, "Key", pos)) {
      if (key->size() >= strip) names.push_back(key->substr(strip));
    }
    pos = 0;
    // A store returns long listings in pages; each further request passes the token of the page
    // before it.
    auto truncated = XmlElement(a->body, "IsTruncated", pos);
    if (!truncated || *truncated != "true") break;
    pos = 0;
    auto next = XmlElement(a->body, "NextContinuationToken", pos);
    // Fails rather than returning the names so far: a restore would take the short list for the
    // complete set of segments.
    if (!next || next->empty()) return Fail("list " + full + ": truncated answer without a token");
    token = *next;
  }
  return names;
}

}  // namespace kamvoral::backup
