// Small text helpers shared by every layer.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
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
// Whether a URL-encoded component decodes to `want`, compared while it is decoded, so that nothing
// is copied and a long component is given up at its first byte that differs; a component that
// does not decode matches nothing.
bool URLDecodesTo(std::string_view s, std::string_view want, bool plus_as_space = true);
// The decoded value of the first pair `name=value` of a URL-encoded text (pairs joined by '&'; a
// pair without '=' has the empty value) whose key and value both decode, or nothing. The pairs
// are walked where they lie: no list of them is built and only the value found is copied, so a
// body of millions of pairs costs no more than its own size.
std::optional<std::string> URLEncodedValue(std::string_view text, std::string_view name);
// The URL-encoded text with the value of every pair whose key decodes (as URLEncodedValue
// decodes it) to one of names replaced by mark, whether or not that value decodes; the other
// pairs, their order and their encoding stay as they were, and so does a pair without '='.
std::string RedactURLEncoded(std::string_view text, std::span<const std::string_view> names,
                             std::string_view mark);
std::string URLEncode(std::string_view s);  // query-component encoding
// Percent-encodes all but the unreserved characters A-Z a-z 0-9 - _ . ~ (and '/' when
// keep_slash): a URL path segment, or the canonical form request signing expects.
std::string PercentEncode(std::string_view s, bool keep_slash = false);

// Strict base-10 integer of 64 bits with optional sign; nothing else may surround it.
std::optional<long long> ParseInt(std::string_view s);
// Decimal number as C's strtod reads it, but the whole text must be consumed.
std::optional<double> ParseDouble(std::string_view s);

// The text without white space at either end: ASCII blanks, tabs and line ends, and the Unicode
// spaces (no-break space, the typographic spaces, line and paragraph separators).
std::string_view TrimSpace(std::string_view s);
// Whether the code point is one of the white space characters TrimSpace removes.
bool IsUnicodeSpace(char32_t cp);

// The first n characters (code points) of a text, the way error texts quote bodies and replies;
// a byte that does not start a valid UTF-8 sequence counts as one character.
std::string FirstChars(std::string_view s, std::size_t n);

// How much of a sent value a message quotes: enough to recognise it, never a whole long cell.
inline constexpr std::size_t kClipBytes = 80;
// The value as far as it helps to recognise it in a message: itself when it has at most `bytes`
// bytes, else its first whole characters within them followed by "…".
std::string Clip(std::string_view s, std::size_t bytes = kClipBytes);

// The length of the UTF-8 sequence at s[i] (1 for a byte that starts no valid sequence) and its
// code point (U+FFFD for such a byte above 0x7F).
std::size_t UTF8Len(std::string_view s, std::size_t i);
char32_t UTF8Decode(std::string_view s, std::size_t i, std::size_t n);

// Lower case for ASCII and the Latin-1 capitals (À … Þ but ×), which covers the umlauts; other
// bytes stay as they are.
std::string FoldLower(std::string_view s);

}  // namespace kamvoral::str
