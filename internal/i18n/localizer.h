// The per-request localizer: message lookups by id in one language, with named placeholders
// ({{.Name}}) and plural forms. A lookup never fails visibly: a message the language's catalogue
// lacks renders as its id, a plural form the message has no text for falls back to "other".
//
//   auto loc = i18n::FromCtx(req.ctx);
//   loc.T("nav.uebersicht");                                      // "Übersicht"
//   loc.Tf("fahrzeuge.entries_count", {{"Count", n}}, n);          // "1 Eintrag", "3 Einträge"
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/http/context.h"

namespace kamvoral::i18n {

class Catalog;

// A placeholder value: a text or a whole number (printed in plain decimal digits). Amounts and
// decimals are formatted by the Formatter before they are passed in.
class Arg {
 public:
  Arg(std::string_view s) : text_(s) {}  // NOLINT(google-explicit-constructor)
  Arg(const std::string& s) : text_(s) {}  // NOLINT
  Arg(const char* s) : text_(s ? s : "") {}  // NOLINT
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  Arg(I v) : text_(std::to_string(v)) {}  // NOLINT

  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// The data of a lookup: placeholder name to value.
using Args = std::vector<std::pair<std::string, Arg>>;

class Localizer {
 public:
  // The locale code it was created for, as given ("fr", or "fr-CH").
  const std::string& Locale() const { return loc_; }

  // The message's "other" text as it stands.
  std::string T(std::string_view id) const;
  // The message with its placeholders filled from data. With a count, the plural form is chosen
  // by it; without data, the count fills the placeholder PluralCount. A placeholder missing from
  // data renders empty; text that is not a valid template renders the id.
  std::string Tf(std::string_view id, const Args& data,
                 std::optional<std::int64_t> count = std::nullopt) const;

 private:
  friend Localizer NewLocalizer(std::string_view locale);
  Localizer(std::string loc, const Catalog* cat) : loc_(std::move(loc)), cat_(cat) {}

  std::string loc_;
  const Catalog* cat_;  // the bundle's catalogue of the matched language; lives for the process
};

// A localizer whose language is the given code alone; a code outside de, fr, it and en uses the
// closest of them (German when none is close). Builds the bundle on first use.
Localizer NewLocalizer(std::string_view locale);

// Stores the localizer in a request context (a background job builds its own context).
void WithLocalizer(http::Context& ctx, Localizer loc);
// A localizer is named by its locale: the catalogue follows from it.
inline void CacheKey(const Localizer& loc, http::KeyWriter& w) { w.Add(std::string_view(loc.Locale())); }
// The localizer of the context, or a new German one when the context has none.
Localizer FromCtx(const http::Context& ctx);

std::string T(const http::Context& ctx, std::string_view id);
std::string Tf(const http::Context& ctx, std::string_view id, const Args& data,
               std::optional<std::int64_t> count = std::nullopt);

// Fills {{.Name}} placeholders (blanks inside the braces are allowed) from data. Returns nothing
// when the text holds "{{" that does not open a placeholder. Exposed for tests.
std::optional<std::string> FillTemplate(std::string_view text, const Args& data);

}  // namespace kamvoral::i18n
