/*
 * Finds a language's JSON among the embedded files under the name code plus ".json", such as
 * "fr.json".
 */
#include "internal/i18n/catalog_data.h"

#include <string>

#include "internal/base/embedded.h"

KV_EMBEDDED_SET(kv_catalogs)

namespace kamvoral::i18n {

std::string_view CatalogJSON(std::string_view lang) {
  if (lang != "de" && lang != "fr" && lang != "it" && lang != "en") return {};
  return FindEmbedded(embedded::kv_catalogs(), std::string(lang) + ".json");
}

}  // namespace kamvoral::i18n
