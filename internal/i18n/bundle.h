// The message bundle: the four catalogues (German, French, Italian, English) parsed once per
// process from the data compiled into the executable, read-only afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/base/result.h"

namespace kamvoral::i18n {

// The languages of the catalogues, in the order the bundle adds them; German is the default.
inline constexpr std::array<std::string_view, 4> kLanguages = {"de", "fr", "it", "en"};
inline constexpr std::string_view kDefaultLanguage = "de";

// One message: the text of the plural form "other", and for a few messages a "one" text.
struct Message {
  std::string other;
  std::optional<std::string> one;
};

class Catalog {
 public:
  std::string_view Language() const { return lang_; }
  // The message of the id, or nullptr when the catalogue has none.
  const Message* Find(std::string_view id) const;
  std::size_t Size() const { return messages_.size(); }

 private:
  friend class Bundle;
  friend Status ParseCatalogInto(std::string_view lang, std::string_view json, Catalog& cat);
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::string lang_;
  std::unordered_map<std::string, Message, Hash, std::equal_to<>> messages_;
};

class Bundle {
 public:
  // Parses the four compiled-in catalogues. Fails when one is not valid catalogue JSON.
  static Result<Bundle> FromCompiledData();

  // The catalogue of the language that `code` matches (see MatchLanguage).
  const Catalog& For(std::string_view code) const;

 private:
  std::array<Catalog, kLanguages.size()> catalogs_;
};

// Reads one catalogue: a JSON object from id to either a text (the "other" form) or an object
// {"one": text, "other": text}.
Result<Catalog> ParseCatalog(std::string_view lang, std::string_view json);
// The same into an existing catalogue (replacing what it held).
Status ParseCatalogInto(std::string_view lang, std::string_view json, Catalog& cat);

// The supported language closest to a language tag: its primary language subtag when that is
// de, fr, it or en (case-insensitive, so "fr-CH" gives fr), Swiss German (gsw) gives de, and
// everything else the default, de.
std::string_view MatchLanguage(std::string_view code);

// Builds the process's bundle now (the process entry calls it at start so that a broken build
// fails early). Later calls, and the first lookup when nobody called it, reuse the same bundle.
Status LoadBundle();

// The process's bundle, built on first use. When the compiled-in data cannot be read (a broken
// build) every catalogue is empty and every lookup renders its id.
const Bundle& DefaultBundle();

}  // namespace kamvoral::i18n
