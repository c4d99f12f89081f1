/*
 * Builds JSON text by appending to one string. Free functions turn strings and doubles into JSON
 * tokens, and the Writer methods put such tokens after Separate, which decides from the stack of
 * open containers and the after-key flag whether a comma comes first. Parsed documents are walked
 * recursively through these same methods, so they follow the same escaping and number rules as
 * values written by hand.
 */
#include "internal/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kamvoral::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscapedUnit(std::string& out, unsigned u) {
  out += "\\u";
  out += kHex[(u >> 12) & 0xf];
  out += kHex[(u >> 8) & 0xf];
  out += kHex[(u >> 4) & 0xf];
  out += kHex[u & 0xf];
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t Utf8Length(std::string_view s, size_t i, unsigned* cp) {
  // Reads relative to i without a bounds check, so the size test below has to come before the
  // first continuation byte is read.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned c = b(0);
  size_t n;
  unsigned min;
  // Lead bytes 0xc0 and 0xc1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2, min = 0x80, c &= 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3, min = 0x800, c &= 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4, min = 0x10000, c &= 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    if ((b(k) & 0xc0) != 0x80) return 0;
    c = (c << 6) | (b(k) & 0x3f);
  }
  // The decoded value catches what the byte patterns let through: e0 80 af gives 0x2f, below the
  // three-byte minimum 0x800, and f4 90 80 80 gives 0x110000, past the last code point.
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
  *cp = c;
  return n;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&': AppendEscapedUnit(out, c); break;
        default:
          if (c < 0x20 || c == 0x7f) {
            AppendEscapedUnit(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      i++;
      continue;
    }
    unsigned cp = 0;
    size_t n = Utf8Length(s, i, &cp);
    if (n == 0) {
      out += "\xef\xbf\xbd";  // U+FFFD for a byte that starts no valid sequence
      // Only one byte is skipped, so a good character after a broken sequence survives: c3
      // followed by "A" gives U+FFFD and then "A".
      i++;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      AppendEscapedUnit(out, cp);  // line separators end a JavaScript string literal
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

void AppendNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  // Zero is named apart because it lies below 1e-6 and would otherwise be written with an
  // exponent. Without a precision argument, to_chars picks the fewest digits that read back
  // exactly in either format.
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  }
  std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
  // Exponents without leading zeros: "1e-07" -> "1e-7".
  size_t e = text.find('e');
  if (e == std::string_view::npos) {
    out.append(text);
    return;
  }
  // Keeps the mantissa, the "e" and the sign that to_chars always writes after it, so "1e+21"
  // splits into "1e+" and "21".
  out.append(text.substr(0, e + 2));
  std::string_view digits = text.substr(e + 2);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  out.append(digits);
}

std::string FormatNumber(double v) {
  std::string out;
  AppendNumber(out, v);
  return out;
}

// Runs before each key or value. A value right after its key uses up the flag and gets no comma;
// anything else gets one unless it is first in its container. For {"a":1,"b":2} the key "a" marks
// the object as filled, 1 clears the flag, and "b" brings the comma. At top level no comma is
// written.
void Writer::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!open_.empty()) {
    if (open_.back()) out_ += ',';
    open_.back() = true;
  }
}

// Separate has to run before the push, so that the comma and the filled mark go to the parent and
// not to the new object.
Writer& Writer::BeginObject() {
  Separate();
  out_ += '{';
  open_.push_back(false);
  return *this;
}

Writer& Writer::EndObject() {
  out_ += '}';
  // The parent was marked as filled when this object was opened, so popping is enough for the next
  // sibling to get its comma. The test keeps pop_back off an empty vector, where it is undefined.
  if (!open_.empty()) open_.pop_back();
  return *this;
}

Writer& Writer::BeginArray() {
  Separate();
  out_ += '[';
  open_.push_back(false);
  return *this;
}

Writer& Writer::EndArray() {
  out_ += ']';
  if (!open_.empty()) open_.pop_back();
  return *this;
}

Writer& Writer::Key(std::string_view k) {
  Separate();
  AppendQuoted(out_, k);
  out_ += ':';
  after_key_ = true;
  return *this;
}

Writer& Writer::String(std::string_view v) {
  Separate();
  AppendQuoted(out_, v);
  return *this;
}

Writer& Writer::Number(double v) {
  Separate();
  AppendNumber(out_, v);
  return *this;
}

Writer& Writer::Bool(bool v) {
  Separate();
  out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  Separate();
  out_ += "null";
  return *this;
}

Writer& Writer::RawValue(std::string_view json_text) {
  Separate();
  out_.append(json_text);
  return *this;
}

// One body serves both document types, which share the value_t enumeration. Recursion goes as deep
// as the document is nested.
template <class J>
void Writer::WriteDocument(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      BeginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        Key(it.key());
        WriteDocument(it.value());
      }
      EndObject();
      break;
    case nlohmann::json::value_t::array:
      BeginArray();
      for (const auto& e : v) WriteDocument(e);
      EndArray();
      break;
    case nlohmann::json::value_t::string:
      String(v.template get_ref<const typename J::string_t&>());
      break;
    case nlohmann::json::value_t::boolean:
      Bool(v.template get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      Int(v.template get<int64_t>());
      break;
    // Unsigned numbers have their own case because values above the int64_t maximum would not
    // survive the signed one.
    case nlohmann::json::value_t::number_unsigned:
      Int(v.template get<uint64_t>());
      break;
    case nlohmann::json::value_t::number_float:
      Number(v.template get<double>());
      break;
    default:
      Null();
  }
}

Writer& Writer::Value(const nlohmann::json& v) {
  WriteDocument(v);
  return *this;
}

Writer& Writer::Value(const nlohmann::ordered_json& v) {
  WriteDocument(v);
  return *this;
}

std::string Writer::Answer() {
  std::string out = std::move(out_);
  out += '\n';
  // A moved-from string has an unspecified value, so it is cleared explicitly before the writer is
  // used again.
  out_.clear();
  open_.clear();
  after_key_ = false;
  return out;
}

}  // namespace kamvoral::json
