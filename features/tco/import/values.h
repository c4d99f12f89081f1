// The cell readers of both imports: dates in five fixed forms, journal categories by their words,
// amounts and odometer readings in Swiss, German and English notation. None depends on the
// process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace kamvoral::tco::import {

// YYYY-MM-DD, DD.MM.YYYY, MM/DD/YYYY (month first), YYYY/MM/DD or DD-MM-YYYY, tried in this order,
// each with two-digit day and month and a four-digit year; the date must exist and lie within
// the years a user may enter (1900 … 2200, model::kFirstEnteredYear … kLastEnteredYear). Returns
// YYYY-MM-DD, or the error "unrecognized date format".
Result<std::string> parseDate(std::string_view s);

// The journal category of a type word (34 words, compared trimmed and lower-cased, umlauts
// included): "Service" and " WARTUNG " are werkstatt, "Übrige" is other. Error "unknown entry type".
Result<std::string> normalizeEntryType(std::string_view s);

// A number in plain decimal notation: an optional sign, digits with at most one point (at least
// one digit), an optional exponent. Infinity, NaN, hexadecimal and anything else are refused, and
// so is a value a double cannot hold (beyond its range, or a non-zero value below its smallest).
Result<double> parseDecimal(std::string_view s);

// An amount: currency marks (CHF, EUR, €, $, Fr.) removed; with comma and point the later one is
// the decimal separator, a comma alone is one; blanks and apostrophes dropped. "CHF 1'234.50",
// "1.234,50" and "1,234.50" give 1234.5, "1,234" gives 1.234; "1,234,567" is refused.
Result<double> parseAmount(std::string_view s);

// Whether every part of s after the first, split at sep, is exactly three bytes long.
bool isThousandsGrouping(std::string_view s, char sep);

// An odometer reading in whole km: blanks and apostrophes dropped; with comma and point the later
// one is the decimal separator; a lone comma or point that groups thousands is dropped, else it is
// the decimal point; rounded half away from zero. "123.456" gives 123456, "12.5" gives 13.
Result<std::int64_t> parseKm(std::string_view s);

}  // namespace kamvoral::tco::import
