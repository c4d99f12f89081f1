#include "internal/auth/form.h"

#include <optional>

#include "internal/base/strings.h"

namespace kamvoral::auth {

namespace {
std::optional<std::string> URLEncodedValue(std::string_view text, std::string_view name) {
  for (std::string_view pair : str::Split(text, '&')) {
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    auto key = str::URLDecode(pair.substr(0, eq));
    if (!key || *key != name) continue;
    if (eq == std::string_view::npos) return std::string();
    auto value = str::URLDecode(pair.substr(eq + 1));
    if (value) return value;
  }
  return std::nullopt;
}

// The value of a parameter of a header value: boundary=xyz, name="password".
std::optional<std::string> HeaderParam(std::string_view header, std::string_view param) {
  for (std::string_view part : str::Split(header, ';')) {
    part = str::Trim(part);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (!str::EqualsFold(str::Trim(part.substr(0, eq)), param)) continue;
    std::string_view v = str::Trim(part.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
      std::string out;
      for (size_t i = 1; i + 1 < v.size(); i++) {
        if (v[i] == '\\' && i + 2 < v.size()) i++;
        out += v[i];
      }
      return out;
    }
    return std::string(v);
  }
  return std::nullopt;
}

std::optional<std::string> MultipartValue(std::string_view body, std::string_view boundary,
                                          std::string_view name) {
  const std::string delim = "--" + std::string(boundary);
  size_t pos = body.find(delim);
  while (pos != std::string_view::npos) {
    pos += delim.size();
    if (body.substr(pos, 2) == "--") return std::nullopt;  // closing delimiter
    if (body.substr(pos, 2) == "\r\n") pos += 2;
    size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string_view::npos) return std::nullopt;
    std::string_view head = body.substr(pos, head_end - pos);
    size_t content = head_end + 4;
    size_t next = body.find("\r\n" + delim, content);
    if (next == std::string_view::npos) return std::nullopt;
    std::optional<std::string> field;
    bool file = false;
    for (std::string_view line : str::Split(head, '\n')) {
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      if (!str::EqualsFold(str::Trim(line.substr(0, colon)), "Content-Disposition")) continue;
      std::string_view value = line.substr(colon + 1);
      field = HeaderParam(value, "name");
      file = HeaderParam(value, "filename").has_value();
    }
    if (field && *field == name && !file) return std::string(body.substr(content, next - content));
    pos = body.find(delim, next + 2);
  }
  return std::nullopt;
}
}  // namespace

std::string FormValue(const http::Request& req, std::string_view name) {
  if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    std::string type = str::ToLower(req.Header("Content-Type"));
    if (str::StartsWith(type, "application/x-www-form-urlencoded")) {
      if (auto v = URLEncodedValue(req.body, name)) return *v;
    } else if (str::StartsWith(type, "multipart/form-data")) {
      auto boundary = HeaderParam(req.Header("Content-Type"), "boundary");
      if (boundary && !boundary->empty()) {
        if (auto v = MultipartValue(req.body, *boundary, name)) return *v;
      }
    }
  }
  return req.Query(name);
}

}  // namespace kamvoral::auth
