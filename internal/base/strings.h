// Small text helpers shared by every layer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kamvoral::str {

bool EqualsFold(std::string_view a, std::string_view b);  // ASCII case-insensitive equality
std::string ToLower(std::string_view s);
bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
std::string_view Trim(std::string_view s);  // ASCII spaces and tabs at both ends
std::vector<std::string_view> Split(std::string_view s, char sep);
bool Contains(std::string_view s, std::string_view needle);

// Percent-decoding of URL query components ('+' becomes a space when plus_as_space).
std::optional<std::string> URLDecode(std::string_view s, bool plus_as_space = true);
std::string URLEncode(std::string_view s);  // query-component encoding
// Percent-encodes all but the unreserved characters A-Z a-z 0-9 - _ . ~ (and '/' when
// keep_slash): a URL path segment, or the canonical form request signing expects.
std::string PercentEncode(std::string_view s, bool keep_slash = false);

// Strict base-10 integer of 64 bits with optional sign; nothing else may surround it.
std::optional<long long> ParseInt(std::string_view s);
// Decimal number as C's strtod reads it, but the whole text must be consumed.
std::optional<double> ParseDouble(std::string_view s);

}  // namespace kamvoral::str
