// Helpers of the dialog tests: markup with its character references read back, and a request
// context in one language. Header only, for test binaries.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/http/context.h"
#include "internal/i18n/localizer.h"

namespace kamvoral::tco::components::testing {

// The markup with the references the writer escapes (&#34; &#39; &lt; &gt; &amp;) read back.
inline std::string Unescape(std::string s) {
  for (auto [from, to] : {std::pair{"&#34;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    for (size_t p; (p = s.find(from)) != std::string::npos;) s.replace(p, std::string_view(from).size(), to);
  }
  return s;
}

// A request context whose localizer speaks the locale.
inline http::Context Ctx(std::string_view locale = "de") {
  http::Context ctx;
  i18n::WithLocalizer(ctx, i18n::NewLocalizer(locale));
  return ctx;
}

}  // namespace kamvoral::tco::components::testing
