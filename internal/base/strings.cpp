/*
 * Compares, trims, splits, converts and clips text, and reads and writes URL encoding, with no
 * state kept between calls. Trim, Split and TrimSpace return views into the caller's text, so that
 * text must outlive the results; the other text results are copies. URLEncodedValue and
 * RedactURLEncoded walk the pairs alike and match keys through URLDecodesTo, so both recognise the
 * same encoded keys. The helpers that work by character ask UTF8Len for the length at a position,
 * and TrimSpace hands that length on to UTF8Decode.
 */
#include "internal/base/strings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>

namespace kamvoral::str {

// Only A to Z fold; bytes from 0x80 up must match exactly, so "Ä" and "ä" differ here.
bool EqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view x) {
  // The size check must come first: without it the subtraction would wrap around for a longer x
  // and substr would throw.
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}
bool Contains(std::string_view s, std::string_view n) { return s.find(n) != std::string_view::npos; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Gives one piece more than there are separators and keeps empty ones: "a,,b" at ',' gives "a", ""
// and "b", and an empty text gives one empty piece.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// The -1 for a character that is no hex digit lets both decoders reject an escape before they
// combine its halves.
static int HexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> URLDecode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text: in "%4" i is 0 and 0 + 2 reaches the size 2, so it
      // is rejected, while "%41" passes.
      if (i + 2 >= s.size()) return std::nullopt;
      int h = HexVal(s[i + 1]), l = HexVal(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      // Two digits make one byte: "%C3" gives 12 * 16 + 3 = 195. The loop's own i++ then steps
      // over the '%'.
      out += static_cast<char>(h * 16 + l);
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool URLDecodesTo(std::string_view s, std::string_view want, bool plus_as_space) {
  size_t j = 0;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      int h = HexVal(s[i + 1]), l = HexVal(s[i + 2]);
      if (h < 0 || l < 0) return false;
      c = static_cast<char>(h * 16 + l);
      i += 2;
    } else if (c == '+' && plus_as_space) {
      c = ' ';
    }
    // The size test stands first because want[j] may not be read once want is used up.
    if (j == want.size() || want[j] != c) return false;
    j++;
  }
  // A text that matched but ended early, as "a" against "ab", leaves j short of the size.
  return j == want.size();
}

std::optional<std::string> URLEncodedValue(std::string_view text, std::string_view name) {
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(start, end - start);
    // Moved on before any continue below, which would otherwise loop on the same pair. After the
    // last pair start is text.size() + 1, which ends the loop.
    start = end + 1;
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    // Without '=' eq is npos, and substr(0, npos) gives the whole pair as the key.
    if (!URLDecodesTo(pair.substr(0, eq), name)) continue;
    if (eq == std::string_view::npos) return std::string();
    if (auto value = URLDecode(pair.substr(eq + 1))) return value;
  }
  return std::nullopt;
}

std::string RedactURLEncoded(std::string_view text, std::span<const std::string_view> names,
                             std::string_view mark) {
  std::string out;
  out.reserve(text.size());
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view pair = text.substr(start, end - start);
    // Written before each pair but the first. An empty last pair is walked too, so "a=1&" keeps
    // its trailing '&'.
    if (start > 0) out += '&';
    start = end + 1;
    const size_t eq = pair.find('=');
    const bool hidden = eq != std::string_view::npos &&
                        std::any_of(names.begin(), names.end(),
                                    [&](std::string_view n) { return URLDecodesTo(pair.substr(0, eq), n); });
    if (!hidden) {
      out += pair;
      continue;
    }
    out += pair.substr(0, eq + 1);
    out += mark;
  }
  return out;
}

std::string URLEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that c >> 4 stays within 0 to 15 as an index even for bytes from 0x80 up.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Unlike URLEncode, this writes a space as "%20" and not as '+'.
std::string PercentEncode(std::string_view s, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<long long> ParseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  bool neg = false;
  // The sign is taken off by hand because from_chars reads an unsigned number without one; a
  // second sign, as in "+-5", therefore fails.
  if (digits.front() == '+' || digits.front() == '-') {
    neg = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  unsigned long long v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // A ptr short of the end means characters are left over: "1.5" stops at the '.'.
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  if (neg) {
    if (v > 9223372036854775808ULL) return std::nullopt;
    // The magnitude 2^63 has no positive long long, so it cannot be cast and negated like the
    // smaller ones.
    return v == 9223372036854775808ULL ? INT64_MIN : -static_cast<long long>(v);
  }
  if (v > 9223372036854775807ULL) return std::nullopt;
  return static_cast<long long>(v);
}

std::optional<double> ParseDouble(std::string_view s) {
  // On an empty text strtod would stop where it began, which is also the end, and the check below
  // would let 0 through.
  if (s.empty()) return std::nullopt;
  // strtod needs a terminating zero, which a view does not promise.
  std::string tmp(s);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an older ERANGE would
  // reject a good number.
  errno = 0;
  double v = std::strtod(tmp.c_str(), &end);
  if (end != tmp.c_str() + tmp.size() || errno == ERANGE) return std::nullopt;
  return v;
}

// ---- UTF-8 aware helpers ----

std::size_t UTF8Len(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text counts as one byte, so stepping by the result never
  // passes the end. The index i itself must be below s.size().
  if (n == 1 || i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

// n must be what UTF8Len gave for the same i, since the bytes after the first are not checked
// again here.
char32_t UTF8Decode(std::string_view s, std::size_t i, std::size_t n) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (n == 1) return c < 0x80 ? c : 0xFFFD;
  // The first byte gives its low bits and each further byte six more: C3 A4 starts as 3, then 3 <<
  // 6 | 0x24 is 0xE4, the ä.
  char32_t cp = n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool IsUnicodeSpace(char32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view s) {
  // Leading.
  size_t i = 0;
  while (i < s.size()) {
    size_t n = UTF8Len(s, i);
    if (!IsUnicodeSpace(UTF8Decode(s, i, n))) break;
    i += n;
  }
  s.remove_prefix(i);
  // Trailing: from the end, one character at a time, so that a long text is not walked through.
  // A byte that is no continuation byte always starts a character (a valid sequence holds only
  // continuation bytes after its first), so the last character is the sequence starting at the
  // last such byte among the last four when it reaches the end, and else the last byte alone,
  // which is no space.
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) start--;
    const size_t n = UTF8Len(s, start);
    // In "x" E2 80 83 80 the sequence found starts at 1 and ends at 4, not at 5, so the stray last
    // byte stops the trimming.
    if (start + n != end || !IsUnicodeSpace(UTF8Decode(s, start, n))) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string FirstChars(std::string_view s, std::size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) i += UTF8Len(s, i);
  return std::string(s.substr(0, i));
}

std::string Clip(std::string_view s, std::size_t bytes) {
  if (s.size() <= bytes) return std::string(s);
  // Grows by whole characters: for "äöü" and 3 bytes, ä ends at 2 and ö would end at 4, so the cut
  // is at 2. The ellipsis comes on top of the limit.
  size_t end = 0;
  while (end < s.size() && end + UTF8Len(s, end) <= bytes) end += UTF8Len(s, end);
  return std::string(s.substr(0, end)) + "…";
}

std::string FoldLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if (c == 0xC3 && i + 1 < s.size()) {
      // U+00C0 … U+00DE are C3 80 … C3 9E; their small letters are 0x20 higher. U+00D7 is ×.
      const auto d = static_cast<unsigned char>(s[i + 1]);
      out += static_cast<char>(c);
      // Ä is C3 84 and becomes C3 A4, so the text keeps its length in bytes.
      out += static_cast<char>(d >= 0x80 && d <= 0x9E && d != 0x97 ? d + 0x20 : d);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace kamvoral::str
