#include "internal/auth/form.h"

#include <optional>

#include "internal/base/strings.h"
#include "internal/http/multipart.h"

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

}  // namespace

std::string FormValue(const http::Request& req, std::string_view name) {
  if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    std::string type = str::ToLower(req.Header("Content-Type"));
    if (str::StartsWith(type, "application/x-www-form-urlencoded")) {
      if (auto v = URLEncodedValue(req.body, name)) return *v;
    } else if (str::StartsWith(type, "multipart/form-data")) {
      if (auto form = http::ParseMultipart(req)) {
        if (auto v = form->Field(name)) return *v;
      }
    }
  }
  return req.Query(name);
}

}  // namespace kamvoral::auth
