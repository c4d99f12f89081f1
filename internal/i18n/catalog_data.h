// The raw catalogue files of resources/i18n, compiled into the executable.
#pragma once

#include <string_view>

namespace kamvoral::i18n {

// The JSON text of the catalogue of one language ("de", "fr", "it", "en"); empty for any other.
std::string_view CatalogJSON(std::string_view lang);

}  // namespace kamvoral::i18n
