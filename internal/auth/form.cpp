/*
 * Looks a field up in the form body and falls back to the query when the method, the content type
 * or the body itself yields no value.
 */
#include "internal/auth/form.h"

#include "internal/base/strings.h"
#include "internal/http/multipart.h"

namespace kamvoral::auth {

std::string FormValue(const http::Request& req, std::string_view name) {
  if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    // Lower-cased and matched by prefix, so capitals and a trailing charset or boundary do not
    // matter.
    std::string type = str::ToLower(req.Header("Content-Type"));
    if (str::StartsWith(type, "application/x-www-form-urlencoded")) {
      if (auto v = str::URLEncodedValue(req.Body(), name)) return std::move(*v);
    } else if (str::StartsWith(type, "multipart/form-data")) {
      if (auto form = http::ParseMultipart(req)) {
        if (auto v = form->Field(name)) return *v;
      }
    }
  }
  return req.Query(name);
}

}  // namespace kamvoral::auth
