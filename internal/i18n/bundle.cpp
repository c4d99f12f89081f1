/*
 * Parses the compiled-in JSON catalogues into lookup tables and picks the table for a language
 * tag. LoadBundle and DefaultBundle both go through BuildOnce, whose first call parses each
 * language of kLanguages into the slot with the same index. For relies on that shared index to get
 * from a matched language to its catalogue. One bad catalogue fails the whole bundle.
 */
#include "internal/i18n/bundle.h"

#include <cctype>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/log.h"
#include "internal/i18n/catalog_data.h"

namespace kamvoral::i18n {

// The map's transparent hash and equality let it search by view without building a string. The
// pointer stays good only while the catalogue lives and is not parsed again.
const Message* Catalog::Find(std::string_view id) const {
  auto it = messages_.find(id);
  return it == messages_.end() ? nullptr : &it->second;
}

// A failure part-way leaves the language and the messages read so far in cat, so callers drop the
// catalogue when the status is an error.
Status ParseCatalogInto(std::string_view lang, std::string_view json, Catalog& cat) {
  cat.lang_ = std::string(lang);
  cat.messages_.clear();
  // With exceptions off, a syntax error gives a discarded value instead of a throw. Text such as
  // [1,2] parses but fails the object test.
  auto doc = nlohmann::json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    return Fail(fmt::format("i18n: catalogue {}: not a JSON object", lang));
  }
  for (auto& [id, value] : doc.items()) {
    Message msg;
    if (value.is_string()) {
      msg.other = value.get<std::string>();
    } else if (value.is_object()) {
      for (auto& [form, text] : value.items()) {
        if (!text.is_string()) {
          return Fail(fmt::format("i18n: catalogue {}: message {:?}: form {:?} is not a text", lang,
                                  id, form));
        }
        if (form == "other") {
          msg.other = text.get<std::string>();
        } else if (form == "one") {
          msg.one = text.get<std::string>();
        } else {
          return Fail(
              fmt::format("i18n: catalogue {}: message {:?}: unknown form {:?}", lang, id, form));
        }
      }
      // An empty object or one with only "one" ends here.
      if (!value.contains("other")) {
        return Fail(fmt::format("i18n: catalogue {}: message {:?}: no \"other\" text", lang, id));
      }
    } else {
      return Fail(fmt::format("i18n: catalogue {}: message {:?}: not a text", lang, id));
    }
    cat.messages_.emplace(id, std::move(msg));
  }
  return Ok();
}

Result<Catalog> ParseCatalog(std::string_view lang, std::string_view json) {
  Catalog cat;
  if (auto st = ParseCatalogInto(lang, json, cat); !st) return tl::unexpected(st.error());
  return cat;
}

Result<Bundle> Bundle::FromCompiledData() {
  Bundle b;
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    auto st = ParseCatalogInto(kLanguages[i], CatalogJSON(kLanguages[i]), b.catalogs_[i]);
    if (!st) return tl::unexpected(st.error());
  }
  return b;
}

std::string_view MatchLanguage(std::string_view code) {
  // Without a separator end is npos and substr takes the whole code.
  std::size_t end = code.find_first_of("-_");
  std::string primary(code.substr(0, end));
  // tolower is undefined for negative values, hence the cast to unsigned char.
  for (char& c : primary) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (std::string_view lang : kLanguages) {
    // Returns the constant's view, not one of primary, which dies with this call.
    if (primary == lang) return lang;
  }
  if (primary == "gsw") return "de";
  return kDefaultLanguage;
}

const Catalog& Bundle::For(std::string_view code) const {
  std::string_view lang = MatchLanguage(code);
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    if (kLanguages[i] == lang) return catalogs_[i];
  }
  // Not reached while MatchLanguage returns only entries of kLanguages; slot 0 is German.
  return catalogs_[0];
}

namespace {

struct Built {
  Bundle bundle;
  Status status;
};

const Built& BuildOnce() {
  // The initialisation of a local static runs once even when several threads arrive together; the
  // others wait for it.
  static const Built built = [] {
    auto b = Bundle::FromCompiledData();
    if (b) return Built{std::move(*b), Ok()};
    log::Error("i18n: message catalogues unreadable", {{"error", b.error().message}});
    // An empty bundle stands in, so DefaultBundle has a valid object to return after a failure.
    return Built{Bundle(), Status(tl::unexpected(b.error()))};
  }();
  return built;
}

}  // namespace

Status LoadBundle() { return BuildOnce().status; }

const Bundle& DefaultBundle() { return BuildOnce().bundle; }

}  // namespace kamvoral::i18n
