// Request and response as handlers see them. No Boost type crosses this header.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/http/context.h"

namespace kamvoral::http {

class StreamHandler;

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  std::string_view Get(std::string_view name) const;  // first value or ""
  bool Has(std::string_view name) const;
  void Set(std::string_view name, std::string_view value);  // replaces all values of name
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A request body kept in a temporary file that has no name (unlinked when made) and is mapped
// read-only once the body is complete: bodies above their route's memory budget are read into
// one, so a large upload does not sit in memory. The file is gone when the last holder lets go.
class BodyFile {
 public:
  BodyFile();  // Ok() is false when no temporary file could be made
  ~BodyFile();
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  bool Ok() const { return fd_ >= 0; }
  bool Append(std::string_view data);  // false on a failed write
  bool Map();                          // maps what was written; false on failure
  std::string_view View() const;       // the mapped bytes ("" before Map)
  size_t Size() const { return size_; }
  int Fd() const { return fd_; }  // the open file, for a reader that takes it as a file
  // Copies up to n bytes from offset into out, without the mapping (so without making them
  // resident in this process); out holds fewer at the end of the file or on a failed read.
  void ReadAt(size_t offset, size_t n, std::string& out) const;

 private:
  int fd_ = -1;
  void* map_ = nullptr;
  size_t size_ = 0;
};

// A response body sent from an open file rather than from memory: the file's first size bytes,
// read a piece at a time as the client takes them, so a slow download holds one piece. Takes the
// descriptor, which is closed when the last holder lets go.
class ResponseFile {
 public:
  ResponseFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~ResponseFile();
  ResponseFile(const ResponseFile&) = delete;
  ResponseFile& operator=(const ResponseFile&) = delete;

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  // Up to n bytes from offset into out; the count read, 0 at the end, -1 on an error.
  long Read(uint64_t offset, char* out, size_t n) const;

 private:
  int fd_;
  uint64_t size_;
};

struct Request {
  std::string method;   // "GET"
  std::string target;   // "/path?query" as sent
  std::string path;     // decoded path without query
  std::string raw_query;
  int version = 11;     // 10 or 11
  Headers headers;
  std::string body;  // empty when the body went to body_file
  std::shared_ptr<BodyFile> body_file;
  std::string remote_addr;  // "ip:port"; the real-IP layer may replace it (for logging)
  std::string peer_addr;    // the connection's own "ip:port"; headers never change it
  std::map<std::string, std::string, std::less<>> params;  // route parameters
  Context ctx;
  std::shared_ptr<Cancel> cancel = std::make_shared<Cancel>();
  // True while a check runs in place of the route's handler: its before_body check (the body
  // has not been read yet) or, with kept_only, its from_kept answer. A layer that logs or counts
  // requests leaves out a pass in which nothing answered.
  bool head_only = false;
  bool kept_only = false;

  std::string_view Header(std::string_view name) const { return headers.Get(name); }
  // The body, wherever it is kept.
  std::string_view Body() const { return body_file ? body_file->View() : std::string_view(body); }
  std::string Param(std::string_view name) const;
  // First value of a query parameter (decoded), or "" when absent.
  std::string Query(std::string_view name) const;
  bool HasQuery(std::string_view name) const;
  std::optional<std::string> Cookie(std::string_view name) const;
  bool Done() const { return cancel->Done(); }  // client gone or server stopping
};

struct CookieSpec {
  std::string name;
  std::string value;
  std::string path = "/";
  long long max_age = 0;  // seconds; 0 = session cookie, negative = delete
  bool http_only = true;
  bool secure = false;
  std::string same_site = "Lax";  // "", "Lax", "Strict", "None"
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the response is an event stream driven by the server (see stream.h).
  std::shared_ptr<StreamHandler> stream;
  // When set, the body is this file's bytes and body stays empty.
  std::shared_ptr<ResponseFile> file;
  // Set once something answered (a middleware may check whether a handler ran).
  bool written = false;

  bool Answered() const { return written || stream != nullptr; }

  // Plain text answer: the message followed by a newline, "text/plain; charset=utf-8".
  void Text(int status, std::string_view message);
  // Exact body with the given content type.
  void Send(int status, std::string_view content_type, std::string body);
  // The file's bytes as the body, with the given content type.
  void SendFile(int status, std::string_view content_type, std::shared_ptr<ResponseFile> file);
  void Html(int status, std::string body) { Send(status, "text/html; charset=utf-8", std::move(body)); }
  void Json(int status, std::string body) { Send(status, "application/json", std::move(body)); }
  void NoContent() { status = 204; body.clear(); written = true; }
  void Redirect(int status, std::string_view location);
  void SetCookie(const CookieSpec& c);
};

using Handler = std::function<void(Request&, Response&)>;
using Middleware = std::function<void(Request&, Response&, const Handler& next)>;

std::string_view StatusText(int status);
std::string FormatCookie(const CookieSpec& c);

}  // namespace kamvoral::http
