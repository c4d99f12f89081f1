// JSON writer for answers whose bytes matter: keys in the order they are written, the characters
// <, > and & escaped as \u003c, \u003e, \u0026 (so JSON can sit inside HTML), numbers in their
// shortest round-trip form without ".0" on whole numbers, and answers that end with a newline.
//
//   json::Writer w;
//   w.BeginObject().Key("id").String(id).Key("total").Number(12.5).EndObject();
//   res.Json(200, w.Answer());   // {"id":"…","total":12.5}\n
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace kamvoral::json {

// Appends s as a quoted JSON string. Invalid UTF-8 becomes U+FFFD; control characters, quotes,
// backslashes, <, >, &, U+2028 and U+2029 are escaped.
void AppendQuoted(std::string& out, std::string_view s);
std::string Quote(std::string_view s);

// Shortest text that reads back as the same double: "8", "0.1", "-2.5", "1e+21", "1e-7".
// Plain notation for magnitudes from 1e-6 up to 1e21, exponent notation outside. NaN and the
// infinities have no JSON form and are written as null.
void AppendNumber(std::string& out, double v);
std::string FormatNumber(double v);

// Streaming writer. Commas between members and elements are placed by the writer; the caller
// keeps keys and values paired and closes what it opens.
class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view k);

  Writer& String(std::string_view v);
  Writer& Number(double v);
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Writer& Int(I v) {
    Separate();
    out_ += std::to_string(v);
    return *this;
  }
  Writer& Bool(bool v);
  Writer& Null();
  // A value that is already JSON text (for example another writer's Str()). Not checked.
  Writer& RawValue(std::string_view json_text);
  // A parsed document, written with this writer's escaping and number rules. Object members
  // keep the order the document holds them in (insertion order for ordered_json).
  Writer& Value(const nlohmann::json& v);
  Writer& Value(const nlohmann::ordered_json& v);

  // Shorthands for one object member.
  Writer& Field(std::string_view k, std::string_view v) { return Key(k).String(v); }
  Writer& Field(std::string_view k, const char* v) { return Key(k).String(v); }
  Writer& Field(std::string_view k, const std::string& v) { return Key(k).String(v); }
  Writer& Field(std::string_view k, double v) { return Key(k).Number(v); }
  Writer& Field(std::string_view k, bool v) { return Key(k).Bool(v); }
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Writer& Field(std::string_view k, I v) {
    return Key(k).Int(v);
  }

  // The text written so far.
  const std::string& Str() const { return out_; }
  // The text with the closing newline of an HTTP answer; leaves the writer empty.
  std::string Answer();

 private:
  template <class J>
  void WriteDocument(const J& v);
  void Separate();

  std::string out_;
  // One entry per open object or array: whether it holds a member yet.
  std::vector<bool> open_;
  bool after_key_ = false;
};

}  // namespace kamvoral::json
