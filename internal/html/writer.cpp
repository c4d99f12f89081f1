/*
 * Escapes text for HTML and for JavaScript strings, checks URL schemes against a short list, and
 * writes doubles. The escapers append to the caller's string and keep no state.
 */
#include "internal/html/writer.h"

#include "internal/json/writer.h"

namespace kamvoral::html {

// Copies unchanged stretches in one go: for "a<b" it appends "a", then "&lt;", then "b" after the
// loop. Text already escaped is escaped again, so "&amp;" becomes "&amp;amp;".
void AppendEscaped(std::string& out, std::string_view s) {
  size_t start = 0;
  for (size_t i = 0; i < s.size(); i++) {
    const char* rep;
    switch (s[i]) {
      case '&': rep = "&amp;"; break;
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '"': rep = "&#34;"; break;
      case '\'': rep = "&#39;"; break;
      // Moves on to the next character and leaves start alone, so the pending stretch grows.
      default: continue;
    }
    out.append(s, start, i - start);
    out += rep;
    start = i + 1;
  }
  out.append(s, start, std::string_view::npos);
}

std::string Escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  AppendEscaped(out, s);
  return out;
}

void AppendJSEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto unit = [&](unsigned u) {
    out += "\\u";
    out += kHex[(u >> 12) & 0xf];
    out += kHex[(u >> 8) & 0xf];
    out += kHex[(u >> 4) & 0xf];
    out += kHex[u & 0xf];
  };
  for (size_t i = 0; i < s.size(); i++) {
    // As a signed char, bytes from 0x80 up would be negative and pass for control characters
    // below.
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\'': case '"': case '`': case '$': case '<': case '>': case '&':
        unit(c);
        continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      // The bytes e2 80 a8 and e2 80 a9 are U+2028 and U+2029 in UTF-8; other multi-byte
      // characters are copied unchanged.
      unit(c);
    } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xa8 ||
                static_cast<unsigned char>(s[i + 2]) == 0xa9)) {
      unit(static_cast<unsigned char>(s[i + 2]) == 0xa8 ? 0x2028 : 0x2029);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
}

bool SafeURL(std::string_view url) {
  // The scheme is whatever precedes the first ':' when no '/', '?' or '#' comes before it.
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return true;
  size_t stop = url.find_first_of("/?#");
  if (stop != std::string_view::npos && stop < colon) return true;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

Writer& Writer::operator<<(double d) {
  json::AppendNumber(out_, d);
  return *this;
}

}  // namespace kamvoral::html
