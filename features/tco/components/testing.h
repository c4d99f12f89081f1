// Helpers of the dialog tests: markup with its character references read back, a request
// context in one language (with or without the AI switched on), and counting in markup. Header
// only, for test binaries.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/ai/provider.h"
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

// A German context whose AI state is switched on or off and has a key or not (the provider of
// the AI notice is the default one).
inline http::Context WithAI(bool enabled, bool key) {
  http::Context ctx = Ctx("de");
  ai::State st;
  st.Enabled = enabled;
  st.KeyPresent = key;
  st.Provider = ai::Resolve("mistral");
  ai::WithState(ctx, st);
  return ctx;
}

// How often the needle occurs in s.
inline size_t Count(const std::string& s, std::string_view needle) {
  size_t n = 0;
  for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) n++;
  return n;
}

}  // namespace kamvoral::tco::components::testing
