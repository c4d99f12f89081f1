#include "internal/http/multipart.h"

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

Result<MultipartForm> ParseMultipart(const Request& req, size_t max_parts) {
  const std::string_view type = req.Header("Content-Type");
  if (!str::StartsWith(str::ToLower(type), "multipart/form-data")) return Fail("not a multipart form");
  auto boundary = HeaderParam(type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200) return Fail("not a multipart form");

  const std::string_view body = req.Body();
  const std::string delim = "--" + *boundary;
  const std::string separator = "\r\n" + delim;
  MultipartForm form;
  // The first delimiter may follow a preamble.
  size_t pos = body.substr(0, delim.size()) == delim ? 0 : body.find(separator);
  if (pos == std::string_view::npos) return Fail("malformed multipart form");
  pos += pos == 0 && body.substr(0, delim.size()) == delim ? delim.size() : separator.size();
  for (;;) {
    if (body.substr(pos, 2) == "--") return form;  // the closing delimiter
    // Transport padding, then the line end of the delimiter line.
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) pos++;
    if (body.substr(pos, 2) != "\r\n") return Fail("malformed multipart form");
    pos += 2;
    const size_t head_end = body.find("\r\n\r\n", pos);
    const size_t next = body.find(separator, pos);
    if (next == std::string_view::npos) return Fail("malformed multipart form");
    if (form.parts.size() >= max_parts) return Fail("too many parts");
    FormPart part;
    size_t content = 0;
    if (body.substr(pos, 2) == "\r\n") {
      content = pos + 2;  // a part without headers
    } else if (head_end == std::string_view::npos || head_end > next) {
      return Fail("malformed multipart form");
    } else {
      content = head_end + 4;
      for (std::string_view line : str::Split(body.substr(pos, head_end - pos), '\n')) {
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
    part.data = body.substr(content, next - content);
    form.parts.push_back(std::move(part));
    pos = next + separator.size();
  }
}

}  // namespace kamvoral::http
