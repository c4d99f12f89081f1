/*
 * Chooses the plural form by arithmetic on the size of the count, after mapping the code to a
 * catalogue language.
 */
#include "internal/i18n/plural.h"

#include "internal/i18n/bundle.h"

namespace kamvoral::i18n {

PluralForm CardinalForm(std::string_view lang, std::int64_t count) {
  // |count| without overflow for the smallest value.
  std::uint64_t n = count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  std::string_view l = MatchLanguage(lang);
  if (l == "fr") {
    if (n <= 1) return PluralForm::One;
    if (n % 1'000'000 == 0) return PluralForm::Many;
    return PluralForm::Other;
  }
  if (n == 1) return PluralForm::One;
  // Zero needs its own test because it also divides evenly; French has already returned for 0 and
  // 1.
  if (l == "it" && n != 0 && n % 1'000'000 == 0) return PluralForm::Many;
  return PluralForm::Other;
}

}  // namespace kamvoral::i18n
