/*
 * Builds CSV text in memory. Record drops NUL bytes first and only then asks NeedsQuotes, so
 * quoting is decided on the very bytes that are written. SafeText is a separate step for the
 * caller to apply to a field before Record.
 */
#include "features/tco/commands/csv.h"

namespace kamvoral::tco::csv {

namespace {

bool NeedsQuotes(std::string_view f) {
  if (f.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  // Must stay ahead of f[0], which an empty field lacks.
  if (f.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(f[0]);
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A NUL byte ends the text for many readers of the file, so none is written.
std::string WithoutNUL(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\0') out += c;
  }
  return out;
}

}  // namespace

void Writer::Record(std::initializer_list<std::string_view> fields) {
  bool first = true;
  for (std::string_view field : fields) {
    if (!first) out_ += ',';
    first = false;
    const std::string f = WithoutNUL(field);
    if (!NeedsQuotes(f)) {
      out_ += f;
      continue;
    }
    out_ += '"';
    for (char c : f) {
      // The field a"b comes out as "a""b".
      if (c == '"') out_ += '"';
      out_ += c;
    }
    out_ += '"';
  }
  out_ += '\n';
}

std::string SafeText(std::string_view s) {
  std::string t = WithoutNUL(s);
  // Negative numbers passed as text change too: -5 becomes '-5.
  if (!t.empty() && std::string_view("=+-@\t\r").find(t[0]) != std::string_view::npos) return "'" + t;
  return t;
}

}  // namespace kamvoral::tco::csv
