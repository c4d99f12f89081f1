// Form fields of a request: the first value of a field from a URL-encoded or multipart body,
// else from the URL query. File parts of a multipart body are not fields.
#pragma once

#include <string>
#include <string_view>

#include "internal/http/message.h"

namespace kamvoral::auth {

std::string FormValue(const http::Request& req, std::string_view name);

}  // namespace kamvoral::auth
