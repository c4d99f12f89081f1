// Multipart form bodies (multipart/form-data): the fields and file parts of a request whose body
// the server has already read whole, within the body limit of its route, in memory or (above the
// route's memory budget) in its temporary file. Parts are views into the request body and live
// as long as it does.
//
//   auto form = http::ParseMultipart(req);      // Result<MultipartForm>
//   const http::FormPart* file = form->File("file");
//   std::string tab = form->Value("tabId");
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/http/message.h"

namespace kamvoral::http {

struct FormPart {
  std::string name;          // the name of Content-Disposition
  std::optional<std::string> filename;  // set for a file part (also when empty)
  std::string content_type;  // the part's own Content-Type, "" when it has none
  std::string_view data;
};

struct MultipartForm {
  std::vector<FormPart> parts;

  // The first file part of that name, or nullptr.
  const FormPart* File(std::string_view name) const;
  // The first value of a field (not a file part) of that name.
  std::optional<std::string> Field(std::string_view name) const;
  std::string Value(std::string_view name) const { return Field(name).value_or(""); }
};

// A parameter of a header value such as `form-data; name="file"` or
// `multipart/form-data; boundary=xyz` (name compared without regard to case; a quoted value
// unquoted).
std::optional<std::string> HeaderParam(std::string_view value, std::string_view name);

// Reads the body of a request with Content-Type multipart/form-data. Errors: "not a multipart
// form" (another type or no boundary), "malformed multipart form" (a part without its end, a
// head without a blank line, no closing delimiter), "too many parts" (above max_parts).
Result<MultipartForm> ParseMultipart(const Request& req, size_t max_parts = 1000);

}  // namespace kamvoral::http
