/*
 * Gives handlers a request to read and a response to fill in, with the storage behind both. A
 * large body is appended to a nameless temporary file, mapped once complete, and then seen through
 * View. Response setters such as Text and Send record the status and body and set written, so
 * middleware can tell that something answered. The stream methods share pending_ and latest_ under
 * mu_: writers queue bytes or replace the latest event, and a consumer swaps them out.
 */
#include "internal/http/message.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "internal/base/strings.h"
#include "internal/http/stream.h"

namespace kamvoral::http {

BodyFile::BodyFile() {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  if (ec || dir.empty()) dir = "/tmp";
  std::string path = dir + "/kamvoral-body-XXXXXX";
  // mkstemp overwrites the Xs in path with the name it picked, so unlink below removes the right
  // file. After that the descriptor and the mapping alone keep the bytes alive.
  fd_ = ::mkstemp(path.data());
  if (fd_ >= 0) ::unlink(path.c_str());
}

BodyFile::~BodyFile() {
  if (map_) ::munmap(map_, size_);
  if (fd_ >= 0) ::close(fd_);
}

bool BodyFile::Append(std::string_view data) {
  // Once mapped, size_ has to stay the mapped length, because View and munmap both use it; hence
  // no more appends.
  if (fd_ < 0 || map_) return false;
  // write may accept only part of the data: if it takes 6 of 10 bytes, the loop offers the other
  // 4. size_ counts only accepted bytes.
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
    size_ += static_cast<size_t>(n);
  }
  return true;
}

bool BodyFile::Map() {
  if (fd_ < 0) return false;
  // mmap rejects a length of zero, so an empty body succeeds without a mapping and View stays
  // empty.
  if (map_ || size_ == 0) return true;
  void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
  if (m == MAP_FAILED) return false;
  map_ = m;
  return true;
}

void BodyFile::ReadAt(size_t offset, size_t n, std::string& out) const {
  // With size_ 10, offset 8 and n 5 this asks for 2 bytes; an offset of 10 or more asks for none,
  // which also keeps the subtraction from wrapping.
  out.resize(offset >= size_ ? 0 : std::min(n, size_ - offset));
  size_t got = 0;
  while (got < out.size()) {
    const ssize_t r = ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  out.resize(got);
}

std::string_view BodyFile::View() const {
  return map_ ? std::string_view(static_cast<const char*>(map_), size_) : std::string_view();
}

ResponseFile::~ResponseFile() {
  if (fd_ >= 0) ::close(fd_);
}

// pread leaves the descriptor's own position alone, so readers sharing it don't disturb one
// another. n isn't cut down to size(): the caller has to stop there.
long ResponseFile::Read(uint64_t offset, char* out, size_t n) const {
  for (;;) {
    ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

// The view points into fields_, so use or copy it before changing the headers. An absent field and
// an empty one look alike here; Has tells them apart.
std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (str::EqualsFold(k, name)) return v;
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (str::EqualsFold(k, name)) return true;
  return false;
}

void Headers::Set(std::string_view name, std::string_view value) {
  Remove(name);
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void Headers::Remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return str::EqualsFold(f.first, name); });
}

std::string Request::Param(std::string_view name) const {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::string Request::Query(std::string_view name) const {
  return str::URLEncodedValue(raw_query, name).value_or(std::string());
}

bool Request::HasQuery(std::string_view name) const { return str::URLEncodedValue(raw_query, name).has_value(); }

std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (const auto& [k, v] : headers.All()) {
    if (!str::EqualsFold(k, "Cookie")) continue;
    for (std::string_view part : str::Split(v, ';')) {
      part = str::Trim(part);
      // Only the first '=' splits, so a=b=c is the cookie a with value b=c. Names are compared
      // exactly, unlike header names, and the first match wins across several Cookie fields.
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      if (str::Trim(part.substr(0, eq)) != name) continue;
      std::string_view val = str::Trim(part.substr(eq + 1));
      if (val.size() >= 2 && val.front() == '"' && val.back() == '"') val = val.substr(1, val.size() - 2);
      return std::string(val);
    }
  }
  return std::nullopt;
}

void Response::Text(int s, std::string_view message) {
  status = s;
  headers.Set("Content-Type", "text/plain; charset=utf-8");
  headers.Set("X-Content-Type-Options", "nosniff");
  body.assign(message);
  body += '\n';
  written = true;
}

void Response::Send(int s, std::string_view content_type, std::string b) {
  status = s;
  if (!content_type.empty()) headers.Set("Content-Type", content_type);
  body = std::move(b);
  written = true;
}

void Response::SendFile(int s, std::string_view content_type, std::shared_ptr<ResponseFile> f) {
  status = s;
  if (!content_type.empty()) headers.Set("Content-Type", content_type);
  body.clear();
  file = std::move(f);
  written = true;
}

void Response::Redirect(int s, std::string_view location) {
  status = s;
  headers.Set("Location", location);
  body.clear();
  written = true;
}

std::string FormatCookie(const CookieSpec& c) {
  std::string out = c.name + "=" + c.value;
  if (!c.path.empty()) out += "; Path=" + c.path;
  // Zero writes no Max-Age, leaving a session cookie; -1 becomes Max-Age=0, which makes browsers
  // drop the cookie at once.
  if (c.max_age > 0) out += fmt::format("; Max-Age={}", c.max_age);
  if (c.max_age < 0) out += "; Max-Age=0";
  if (c.http_only) out += "; HttpOnly";
  if (c.secure) out += "; Secure";
  if (!c.same_site.empty()) out += "; SameSite=" + c.same_site;
  return out;
}

// Add rather than Set, so that a second cookie doesn't replace the first.
void Response::SetCookie(const CookieSpec& c) { headers.Add("Set-Cookie", FormatCookie(c)); }

std::string_view StatusText(int s) {
  switch (s) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

void EventStream::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (Gone()) return;  // nothing goes out any more: kept, it would stay until the stream goes
  pending_.append(data);
}

// The waker runs with mu_ held, so another thread's SetWaker can't return while the old callback
// is still running.
void EventStream::Wake() {
  woken_.store(true, std::memory_order_release);
  std::lock_guard lock(mu_);
  if (waker_) waker_();
}

void EventStream::SetWaker(std::function<void()> waker) {
  std::lock_guard lock(mu_);
  waker_ = std::move(waker);
}

void EventStream::Close() { closing_.store(true, std::memory_order_release); }

void EventStream::WriteLatest(std::uint64_t version, std::shared_ptr<const std::string> event) {
  std::shared_ptr<const std::string> old;  // let go outside the lock
  std::lock_guard lock(mu_);
  if (Gone() || version <= latest_version_) return;
  latest_version_ = version;
  old = std::exchange(latest_, std::move(event));
}

std::shared_ptr<const std::string> EventStream::TakeLatest() {
  // latest_version_ stays as it was: after version 5 is taken, a late 4 or a repeated 5 is still
  // dropped by WriteLatest.
  std::lock_guard lock(mu_);
  return std::exchange(latest_, nullptr);
}

void EventStream::MarkGone() {
  gone_.store(true, std::memory_order_release);
  // Declared before the guard, these are destroyed after it, so freeing a large backlog doesn't
  // hold up other users of mu_.
  std::shared_ptr<const std::string> old;
  std::string bytes;
  std::lock_guard lock(mu_);
  old = std::exchange(latest_, nullptr);
  bytes.swap(pending_);
}

std::string EventStream::TakePending() {
  std::lock_guard lock(mu_);
  std::string out;
  out.swap(pending_);
  return out;
}

bool EventStream::HasPending() {
  std::lock_guard lock(mu_);
  return !pending_.empty() || latest_ != nullptr;
}

}  // namespace kamvoral::http
