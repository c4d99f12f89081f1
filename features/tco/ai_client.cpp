/*
 * Sends JSON requests to the AI service through libcurl and turns a chat reply into plain text or
 * an error. callMistralText builds the body, hands it to PostAI and decodes what comes back.
 * PostAI blocks until the transfer ends, while curl calls the callbacks that feed the upload,
 * collect the answer and poll for a stop; they share state with it through the Transfer and Upload
 * objects on its stack. An HTTP error status is not a transport error: PostAI returns it with the
 * body, and the caller judges it.
 */
#include "features/tco/ai_client.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include "internal/base/strings.h"
#include "internal/base/work.h"
#include "internal/json/decode.h"
#include "internal/json/writer.h"

namespace kamvoral::tco {

// The global switch is read first and overrules the feature's own. The comparison is exact, so "1"
// or "True" counts as off.
bool aiFeatureOn(const settings::Reader& settings, std::string_view feature_key) {
  if (settings.GetWithDefault(kAIEnabledKey, "true") != "true") return false;
  return settings.GetWithDefault(feature_key, "true") == "true";
}

std::string AIBaseURL() {
  const char* env = std::getenv(std::string(kAIBaseURLEnv).c_str());
  // An empty variable counts as unset. Request paths bring their own leading slash, so all
  // trailing ones are dropped to avoid a double slash.
  std::string url = env != nullptr && *env != '\0' ? std::string(env) : std::string(kAIDefaultBaseURL);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// ---- text helpers ----

std::string RedactKey(std::string_view text, std::string_view api_key) {
  std::string out(text);
  // An empty key would match at every position, and the loop would insert text without end.
  if (api_key.empty()) return out;
  for (size_t pos = out.find(api_key); pos != std::string::npos; pos = out.find(api_key, pos)) {
    out.replace(pos, api_key.size(), "[redacted]");
    // Ten is the length of "[redacted]". Searching on behind it keeps a key such as "red" from
    // matching inside the replacement forever.
    pos += 10;
  }
  return out;
}

// ---- transport ----

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks learn about one answer. curl itself reports only a failure code, so PostAI
// uses too_large and head_done to word the error.
struct Transfer {
  std::string body;
  std::size_t max = 0;
  bool too_large = false;
  bool head_done = false;  // the final answer's head (status line and headers) has arrived
  long last_status = 0;
  std::stop_token stop;
};

// Gets one header line per call, line end included. From "HTTP/1.1 200 OK" it takes the three
// characters after the first space, giving 200. The blank line then sets head_done, which decides
// whether a later failure is reported as a read or a call error.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (str::StartsWith(line, "HTTP/")) {
    auto sp = line.find(' ');
    t->last_status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    // The blank line after an interim answer (100 Continue) does not end the real head.
    if (t->last_status >= 200) t->head_done = true;
  }
  return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Checked before appending, so body never grows past max, while an answer of exactly max bytes
  // still passes. Returning less than n makes curl fail with a write error.
  if (t->body.size() + n > t->max) {
    t->too_large = true;
    return 0;  // abandons the transfer
  }
  t->body.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // The caller's stop, or the program's shutdown once running requests had their grace period.
  return t->stop.stop_requested() || work::Stopping() ? 1 : 0;
}

// The request body as curl reads it: the body up to the insertion point, the base64 of the
// encoded bytes, the rest of the body.
struct Upload {
  // Views into the caller's memory. OnRead shortens head and tail as it sends them; encoded stays
  // whole and done counts through it. With a file, only the length of encoded matters, not its
  // bytes.
  std::string_view head, encoded, tail;
  int fd = -1;             // the file the encoded bytes are read from, or -1: from memory
  std::uint64_t offset = 0;
  std::size_t done = 0;    // bytes of encoded already sent as base64
  std::string pending;     // base64 made but not yet taken
  std::string piece;       // bytes read from the file
  bool failed = false;     // the file could not be read
};

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters. It must agree with
// AppendBase64, since PostAI announces the request's length from it.
uint64_t Base64Size(std::size_t n) { return (uint64_t(n) + 2) / 3 * 4; }

// Pads the end of each call's input, so a stream may be cut only at multiples of three. "Man"
// gives "TWFu", "Ma" gives "TWE=" and "M" gives "TQ==".
void AppendBase64(std::string& out, std::string_view in) {
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  if (i < in.size()) {
    uint32_t v = uint32_t(uint8_t(in[i])) << 16;
    if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
}

// Fills curl's buffer from head, base64 and tail in turn; returning 0 tells curl the body has
// ended. It may stop at any byte, because Upload keeps the position between calls, and it encodes
// a new piece only when pending is used up.
size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto* u = static_cast<Upload*>(user);
  const std::size_t room = size * count;
  std::size_t n = 0;
  auto take = [&](std::string_view& from) {
    const std::size_t k = std::min(room - n, from.size());
    std::memcpy(buffer + n, from.data(), k);
    from.remove_prefix(k);
    n += k;
  };
  take(u->head);
  while (n < room && (!u->pending.empty() || u->done < u->encoded.size())) {
    if (u->pending.empty()) {
      // 49152 bytes become 65536 characters without padding; only the last piece can be shorter
      // and end in "=".
      const std::size_t piece = std::min<std::size_t>(u->encoded.size() - u->done, 48u << 10);  // a multiple of 3
      std::string_view bytes = u->encoded.substr(u->done, piece);
      if (u->fd >= 0) {
        u->piece.resize(piece);
        std::size_t got = 0;
        while (got < piece) {
          // pread leaves the descriptor's own offset alone and may return less than asked, hence
          // the loop. A file that ends early counts as a failure, because the announced length
          // could no longer be met.
          const ssize_t r = ::pread(u->fd, u->piece.data() + got, piece - got, static_cast<off_t>(u->offset + u->done + got));
          if (r < 0 && errno == EINTR) continue;
          if (r <= 0) break;
          got += static_cast<std::size_t>(r);
        }
        if (got < piece) {
          u->failed = true;
          return CURL_READFUNC_ABORT;
        }
        bytes = u->piece;
      }
      AppendBase64(u->pending, bytes);
      u->done += piece;
    }
    std::string_view p(u->pending);
    const std::size_t before = p.size();
    take(p);
    u->pending.erase(0, before - p.size());
  }
  // The tail may start only when all base64 is out. If the buffer is already full, take copies
  // nothing and the tail follows in the next call.
  if (u->head.empty() && u->pending.empty() && u->done == u->encoded.size()) take(u->tail);
  return n;
}

bool HasControlChars(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Frees everything on each return from PostAI. The easy handle goes first, because it uses the
// header list and the URL handle without owning them.
struct CurlHandle {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  CURLU* url = curl_url();
  ~CurlHandle() {
    if (h != nullptr) curl_easy_cleanup(h);
    if (headers != nullptr) curl_slist_free_all(headers);
    if (url != nullptr) curl_url_cleanup(url);
  }
};

}  // namespace

Result<AIAnswer> PostAI(std::string_view api_key, const AIPost& post) {
  GlobalInit();
  auto context = [&](std::string_view given, std::string_view form) {
    return given.empty() ? fmt::format(fmt::runtime(form), post.noun) : std::string(given);
  };
  const std::string create = context(post.create_context, "create {} request");
  const std::string call = context(post.call_context, "call mistral {}");
  const std::string read = context(post.read_context, "read {} response");

  // A line break in the key would end the Authorization header and start one of its own.
  if (HasControlChars(api_key)) return Fail(create + ": the API key holds control characters");

  if (work::Stopping()) return Fail(call + ": the program is stopping");
  CurlHandle c;
  if (c.h == nullptr || c.url == nullptr) return Fail(create + ": cannot create the HTTP client");
  const std::string url = AIBaseURL() + std::string(post.path);
  if (CURLUcode uc = curl_url_set(c.url, CURLUPART_URL, url.c_str(), 0); uc != CURLUE_OK) {
    return Fail(fmt::format("{}: parse {}: {}", create, url, curl_url_strerror(uc)));
  }
  char* scheme = nullptr;
  curl_url_get(c.url, CURLUPART_SCHEME, &scheme, 0);
  std::string sch = scheme != nullptr ? str::ToLower(scheme) : std::string();
  curl_free(scheme);
  if (sch != "https" && sch != "http") {
    return Fail(fmt::format("{}: unsupported protocol scheme \"{}\"", create, sch));
  }

  const std::string auth = "Authorization: Bearer " + std::string(api_key);
  c.headers = curl_slist_append(c.headers, "Content-Type: application/json");
  c.headers = curl_slist_append(c.headers, auth.c_str());
  // A name with nothing after the colon removes that header. Otherwise curl may send "Expect:
  // 100-continue" with a large body and wait for the interim answer.
  c.headers = curl_slist_append(c.headers, "Expect:");

  Transfer t;
  t.max = post.max_response_bytes;
  t.stop = post.stop;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(c.h, CURLOPT_CURLU, c.url);
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.h, CURLOPT_POST, 1L);
  Upload upload;
  if (post.encoded.empty()) {
    // curl keeps this pointer without copying, and it needs the explicit size because a
    // string_view has no guaranteed terminating zero.
    curl_easy_setopt(c.h, CURLOPT_POSTFIELDS, post.body.data());
    curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post.body.size()));
  } else {
    // Clamped because substr throws past the end. With a body of 10 bytes, encoded_at 4 and 5
    // encoded bytes, head is 4, tail is 6 and the announced length 10 + 8 = 18.
    const std::size_t at = std::min(post.encoded_at, post.body.size());
    upload.head = post.body.substr(0, at);
    upload.encoded = post.encoded;
    upload.tail = post.body.substr(at);
    upload.fd = post.encoded_fd;
    upload.offset = post.encoded_offset;
    curl_easy_setopt(c.h, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(c.h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(post.body.size() + Base64Size(post.encoded.size())));
  }
  curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
  curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS, static_cast<long>(post.timeout.count()));
  curl_easy_setopt(c.h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c.h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &t);
  // curl calls the progress function only with this option off; without it a stop would go
  // unnoticed during the transfer.
  curl_easy_setopt(c.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c.h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c.h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = curl_easy_perform(c.h);
  if (rc != CURLE_OK) {
    std::string cause = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // An oversized answer arrives as a write error, so its cause is replaced here. OnRead and
    // OnProgress both end in the aborted code, and upload.failed tells them apart.
    if (t.too_large) cause = fmt::format("the answer is larger than {} bytes", post.max_response_bytes);
    if (rc == CURLE_ABORTED_BY_CALLBACK) cause = upload.failed ? "the document could not be read" : "the program is stopping";
    return Fail(RedactKey(fmt::format("{}: {}", t.head_done ? read : call, cause), api_key));
  }
  AIAnswer out;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(t.body);
  return out;
}

// ---- chat completion ----

std::string TextRequestJSON(std::string_view model, std::string_view prompt, int max_tokens) {
  json::Writer w;
  w.BeginObject();
  w.Field("model", model);
  w.Key("messages").BeginArray();
  w.BeginObject().Field("role", "user").Field("content", prompt).EndObject();
  w.EndArray();
  w.Key("response_format").BeginObject().Field("type", "json_object").EndObject();
  w.Field("max_tokens", max_tokens);
  w.EndObject();
  return w.Str();
}

namespace {

struct chatMessage {
  std::string Content;
};
struct chatChoice {
  chatMessage Message;
};
struct chatError {
  std::string Message;
};
struct chatAnswerDoc {
  std::vector<chatChoice> Choices;
  std::optional<chatError> Error;
};

void DecodeFields(json::Object& o, chatMessage& x) { o.Field("content", x.Content); }
void DecodeFields(json::Object& o, chatChoice& x) { o.Field("message", x.Message); }
void DecodeFields(json::Object& o, chatError& x) { o.Field("message", x.Message); }
void DecodeFields(json::Object& o, chatAnswerDoc& x) { o.Field("choices", x.Choices).Field("error", x.Error); }

}  // namespace

Result<ChatAnswer> DecodeChatAnswer(std::string_view body) {
  chatAnswerDoc doc;
  if (Status s = json::DecodeText(body, doc); !s) return tl::unexpected(s.error());
  ChatAnswer out;
  // Keeps an answer without choices apart from a first choice with empty content, which
  // callMistralText returns as an empty reply.
  out.has_choice = !doc.Choices.empty();
  if (out.has_choice) out.content = std::move(doc.Choices.front().Message.Content);
  if (doc.Error) out.error = std::move(doc.Error->Message);
  return out;
}

std::string stripJSONFences(std::string_view text) {
  std::string_view s = TrimSpace(text);
  if (s.size() < 3 || !str::StartsWith(s, "```")) return std::string(s);
  // Drops the opening line with its language tag. Without a line break nothing goes here, yet
  // closing backticks are still removed below.
  if (auto nl = s.find('\n'); nl != std::string_view::npos) s.remove_prefix(nl + 1);
  if (s.size() >= 3 && str::EndsWith(s, "```")) s.remove_suffix(3);
  return std::string(TrimSpace(s));
}

Result<std::string> callMistralText(std::string_view api_key, std::string_view model,
                                    std::string_view prompt, const TextCallOptions& opts) {
  const std::string body = TextRequestJSON(model, prompt, kTextMaxTokens);
  // AIPost holds views, so body must be a named string that lives until PostAI returns.
  AIPost post{.noun = "text",
              .path = kChatCompletionsPath,
              .body = body,
              .timeout = opts.timeout,
              .max_response_bytes = kTextMaxResponseBytes,
              .stop = opts.stop};
  auto answer = PostAI(api_key, post);
  if (!answer) return tl::unexpected(answer.error());
  const long status = answer->status;
  const std::string& raw = answer->body;

  // Every text below may quote the service; none may carry the key.
  auto fail = [&](std::string message) { return Fail(RedactKey(message, api_key)); };

  auto decoded = DecodeChatAnswer(raw);
  if (!decoded) {
    return fail(fmt::format("decode text response (HTTP {}): {} (body: {})", status, decoded.error().message,
                            FirstChars(raw, 200)));
  }
  if (status == 200) {
    if (decoded->error) return fail("mistral text error: " + *decoded->error);
    if (decoded->has_choice) return stripJSONFences(decoded->content);
    return fail("mistral text returned no choices");
  }
  std::string detail;
  if (decoded->error) {
    detail = *decoded->error;
  } else if (!raw.empty()) {
    // Reached only when the body decoded but held no error object: status 500 with the body {}
    // gives "HTTP 500: {}".
    detail = fmt::format("HTTP {}: {}", status, FirstChars(raw, 200));
  } else {
    detail = fmt::format("HTTP {}", status);
  }
  return fail("mistral text API error: " + detail);
}

}  // namespace kamvoral::tco
