/*
 * Builds the text forms of strings and numbers for error messages. Quote escapes ASCII itself and
 * asks DecodeRune about higher bytes; a byte that starts no valid sequence is written as \x.. and
 * decoding resumes at the very next byte. FormatG raises the precision until the text reads back
 * as the same double, then chooses between exponent and plain form.
 */
#include "internal/settings/quote.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace kamvoral::settings {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid UTF-8.
size_t DecodeRune(std::string_view s, size_t i, char32_t& out) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // 0xc0 and 0xc1 are left out because they could only start overlong forms. For c3 96 the lead
  // gives 3 and the next byte 0x16, so cp becomes 0xd6, the letter Ö.
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2, cp = c & 0x1f, min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3, cp = c & 0x0f, min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; k++) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3f);
  }
  // Refuses overlong forms, values past the last code point, and surrogates.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  out = cp;
  return len;
}

// Code points that print as nothing or as a blank other than the ASCII space.
bool Invisible(char32_t cp) {
  // The last test catches the final two code points of each plane, such as 0x1fffe.
  return (cp >= 0x80 && cp <= 0xa0) || cp == 0xad || (cp >= 0x2000 && cp <= 0x200f) ||
         (cp >= 0x2028 && cp <= 0x202f) || (cp >= 0x205f && cp <= 0x206f) || cp == 0x3000 ||
         cp == 0xfeff || (cp >= 0xfff9 && cp <= 0xfffb) || (cp & 0xfffe) == 0xfffe;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      i++;
      continue;
    }
    char32_t cp = 0;
    size_t len = DecodeRune(s, i, cp);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", c);
      i++;
      continue;
    }
    if (Invisible(cp)) {
      out += cp <= 0xffff ? fmt::format("\\u{:04x}", static_cast<unsigned>(cp))
                          : fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string FormatG(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  // Fewest significant digits that read back as v.
  char buf[64];
  // 17 significant digits are enough for any double, so the loop always finds a match. The
  // precision counts digits after the point, hence digits - 1.
  int digits = 1;
  for (; digits <= 17; digits++) {
    std::snprintf(buf, sizeof buf, "%.*e", digits - 1, v);
    if (std::strtod(buf, nullptr) == v) break;
  }
  const char* e = buf;
  while (*e != 'e') e++;
  int exp = std::atoi(e + 1);
  if (exp < -4 || exp >= 6) {
    // buf is already d.ddde±XX with at least two exponent digits.
    return buf;
  }
  // 2.01 has 3 digits and exponent 0, so 2 decimals; 500 has 1 digit and exponent 2, which gives
  // -2 and is raised to 0.
  int decimals = digits - (exp + 1);
  std::snprintf(buf, sizeof buf, "%.*f", decimals > 0 ? decimals : 0, v);
  return buf;
}

}  // namespace kamvoral::settings
