#include "internal/http/multipart.h"

#include <algorithm>

#include "internal/base/strings.h"

namespace kamvoral::http {

const FormPart* MultipartForm::File(std::string_view name) const {
  for (const FormPart& p : parts) {
    if (p.filename && p.name == name) return &p;
  }
  return nullptr;
}

std::optional<std::string> MultipartForm::Field(std::string_view name) const {
  for (const FormPart& p : parts) {
    if (!p.filename && p.name == name) return std::string(p.data);
  }
  return std::nullopt;
}

std::optional<std::string> HeaderParam(std::string_view value, std::string_view name) {
  const size_t n = value.size();
  size_t i = value.find(';');
  if (i == std::string_view::npos) return std::nullopt;
  ++i;
  auto blanks = [&] {
    while (i < n && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  while (i < n) {
    blanks();
    const size_t key_start = i;
    while (i < n && value[i] != '=' && value[i] != ';') ++i;
    const std::string_view key = str::Trim(value.substr(key_start, i - key_start));
    if (i >= n || value[i] == ';') {  // a parameter without a value
      ++i;
      continue;
    }
    ++i;  // '='
    blanks();
    std::string out;
    if (i < n && value[i] == '"') {
      // A quoted value may hold semicolons and escaped quotes.
      for (++i; i < n && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < n) ++i;
        out += value[i];
      }
      while (i < n && value[i] != ';') ++i;
    } else {
      const size_t start = i;
      while (i < n && value[i] != ';') ++i;
      out = std::string(str::Trim(value.substr(start, i - start)));
    }
    if (str::EqualsFold(key, name)) return out;
    ++i;  // ';'
  }
  return std::nullopt;
}

namespace {

// The body as the form reader goes through it: in memory, or in the request's temporary file,
// read a window at a time so that a large spilled upload never becomes resident in this process
// while the parts are found. The parts themselves are views into the body (for a file, into its
// mapping): only what a handler goes on to read of them is brought in.
class Source {
 public:
  explicit Source(const Request& req) : file_(req.body_file.get()), whole_(req.Body()) {}

  size_t size() const { return whole_.size(); }

  // Up to n bytes from off (fewer at the end).
  std::string_view Read(size_t off, size_t n) {
    if (!file_) return off >= whole_.size() ? std::string_view() : whole_.substr(off, n);
    file_->ReadAt(off, n, scratch_);
    return scratch_;
  }

  // Where needle next begins at or after from, or npos.
  size_t Find(std::string_view needle, size_t from) {
    if (!file_) return whole_.find(needle, from);
    constexpr size_t kWindow = 1 << 20;
    for (size_t at = from; at < whole_.size(); at += kWindow) {
      file_->ReadAt(at, kWindow + needle.size() - 1, window_);
      if (const size_t i = std::string_view(window_).find(needle); i != std::string_view::npos) return at + i;
      if (window_.size() < kWindow + needle.size() - 1) break;  // the end of the body
    }
    return std::string_view::npos;
  }

  // The bytes [off, off + n) as a view that lives as long as the request's body.
  std::string_view View(size_t off, size_t n) const { return whole_.substr(off, n); }

 private:
  const BodyFile* file_;
  std::string_view whole_;
  std::string scratch_, window_;
};

// A part's header block longer than this is no header block.
constexpr size_t kMaxPartHead = 64 * 1024;

}  // namespace

Result<MultipartForm> ParseMultipart(const Request& req, size_t max_parts) {
  const std::string_view type = req.Header("Content-Type");
  if (!str::StartsWith(str::ToLower(type), "multipart/form-data")) return Fail("not a multipart form");
  auto boundary = HeaderParam(type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200) return Fail("not a multipart form");

  Source body(req);
  const std::string delim = "--" + *boundary;
  const std::string separator = "\r\n" + delim;
  MultipartForm form;
  // The first delimiter may follow a preamble.
  const bool at_start = body.Read(0, delim.size()) == delim;
  size_t pos = at_start ? 0 : body.Find(separator, 0);
  if (pos == std::string_view::npos) return Fail("malformed multipart form");
  pos += at_start ? delim.size() : separator.size();
  for (;;) {
    if (body.Read(pos, 2) == "--") return form;  // the closing delimiter
    // Transport padding, then the line end of the delimiter line.
    for (std::string_view pad = body.Read(pos, 256); !pad.empty(); pad = body.Read(pos, 256)) {
      const size_t blanks = pad.find_first_not_of(" \t");
      pos += blanks == std::string_view::npos ? pad.size() : blanks;
      if (blanks != std::string_view::npos) break;
    }
    if (body.Read(pos, 2) != "\r\n") return Fail("malformed multipart form");
    pos += 2;
    const size_t next = body.Find(separator, pos);
    if (next == std::string_view::npos) return Fail("malformed multipart form");
    if (form.parts.size() >= max_parts) return Fail("too many parts");
    FormPart part;
    size_t content = 0;
    const std::string head_area(body.Read(pos, std::min(next - pos, kMaxPartHead + 4)));
    if (head_area.starts_with("\r\n")) {
      content = pos + 2;  // a part without headers
    } else {
      const size_t head_end = head_area.find("\r\n\r\n");
      if (head_end == std::string::npos) return Fail("malformed multipart form");
      content = pos + head_end + 4;
      for (std::string_view line : str::Split(std::string_view(head_area).substr(0, head_end), '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view field = str::Trim(line.substr(0, colon));
        const std::string_view value = str::Trim(line.substr(colon + 1));
        if (str::EqualsFold(field, "Content-Disposition")) {
          part.name = HeaderParam(value, "name").value_or("");
          part.filename = HeaderParam(value, "filename");
        } else if (str::EqualsFold(field, "Content-Type")) {
          part.content_type = std::string(value);
        }
      }
    }
    part.data = body.View(content, next - content);
    form.parts.push_back(std::move(part));
    pos = next + separator.size();
  }
}

}  // namespace kamvoral::http
