// The e-mail preview pages: every composed mail with its sample data, in the four languages,
// as plain web pages for checking look and wording. Mounted only when KAMVORAL_EMAIL_PREVIEW
// holds any non-empty value when the router is built.
#pragma once

#include <string>
#include <string_view>

#include "internal/http/router.h"

namespace kamvoral::router {

// GET /_email/preview (the index) and GET /_email/preview/{name} ("digest-fr": one sample's
// HTML with its images inlined); unknown names answer 404 "404 page not found".
void registerEmailPreview(http::Router& r);

// & < > escaped in one pass; quotes stay.
std::string htmlEscape(std::string_view s);

}  // namespace kamvoral::router
