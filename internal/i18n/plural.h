// Cardinal plural rules (CLDR) of the catalogue languages, for whole counts.
#pragma once

#include <cstdint>
#include <string_view>

namespace kamvoral::i18n {

enum class PluralForm { One, Many, Other };

// The form that the CLDR cardinal rules of `lang` (de, fr, it or en; any other code follows the
// language it matches) assign to the count: 1 is "one" in German, Italian and English, 0 and 1
// are "one" in French, and French and Italian call whole millions "many". The sign is ignored.
PluralForm CardinalForm(std::string_view lang, std::int64_t count);

}  // namespace kamvoral::i18n
