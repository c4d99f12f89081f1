// Strict decoding of JSON answers into records, the one way the program reads what the AI
// service writes back (chat answers, OCR pages, invoices, booklet visits, registration data,
// column mappings).
//
// The rules: object keys match a record's field names without regard to letter case; a value of
// another JSON type than the field's (a mileage written as text or as a fraction, an amount in
// quotes) fails the whole answer; a JSON null leaves the field as it is, so a record that starts
// at its zero values keeps them; keys the record does not name are ignored. Integers must be
// written as whole numbers within 64 bits ("12", not "12.0" or "1e1"); floating-point fields take
// any number.
//
// A record says which keys it reads with one function found by argument-dependent lookup:
//
//   struct LineItem { std::string Description; double Amount = 0; };
//   inline void DecodeFields(json::Object& o, LineItem& x) {
//     o.Field("description", x.Description).Field("amount", x.Amount);
//   }
//   LineItem item;
//   if (Status s = json::DecodeText(text, item); !s) ...   // "cannot decode string into amount …"
//
// A field type of its own (a number that may arrive as text) gets an overload of
// `Status DecodeValue(const json::Doc&, const json::Path&, T&)` in its namespace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/result.h"
#include "internal/json/indexed_map.h"

namespace kamvoral::json {

// Documents keep their members in the order of the text, so that of two keys differing only in
// case the later one is decoded last and wins, and find a member by its key, in any letter case,
// without walking the others: an object of many thousand keys is read in linear time.
using Doc = nlohmann::basic_json<IndexedMap>;

// Where a value sits in the answer, for error texts: "invoices[0].mileage". The empty path is the
// answer itself.
class Path {
 public:
  Path() = default;
  Path Key(std::string_view k) const;
  Path Index(size_t i) const;
  // The path, or "the answer" for the top.
  std::string Text() const;

 private:
  std::string text_;
};

// The deepest nesting of arrays and objects taken from outside. Copying, converting and writing
// out a document recurse once per level, so a body of brackets nested a million deep would
// overflow the stack of the thread that handles it; no form or answer nests anywhere near this.
inline constexpr size_t kMaxNesting = 64;

// The memory a document taken from outside may come to, as reckoned while it is read: every
// value, member, key and text at what the parsed document holds for it, with the slack of its
// growing containers. The forms of the pages come to a few hundred kilobytes, a reviewed batch of
// a thousand invoices with a dozen line items each to some 14 MB; a body of many small values
// ({} is 3 bytes of text and some 160 of memory) is refused once its values reach this, whatever
// its size, and long before a 10 MB body's values could take ten times its size.
inline constexpr size_t kMaxDocumentBytes = 24u << 20;

struct ParseOptions {
  size_t max_nesting = kMaxNesting;
  size_t max_bytes = kMaxDocumentBytes;
  // Whether the first value is the document and whatever follows it is not read.
  bool first_value = false;
};

// Parses a text as one JSON value; nothing but white space may follow it (unless first_value).
// The parse stops at the first value beyond the limits. The error is the parser's own text ("syntax error while parsing
// value - invalid literal; last read: 'x'"), "nested deeper than 64 levels" (kind kTooDeep), or
// "more values than a document may hold (24 MB)" (kind kTooManyValues).
inline constexpr std::string_view kTooDeep = "too_deep";
inline constexpr std::string_view kTooManyValues = "too_many_values";
Result<Doc> Parse(std::string_view text, const ParseOptions& opts = {});

// "number", "string", "boolean", "array", "object" or "null".
std::string_view TypeName(const Doc& v);

// The error of a value whose JSON type does not fit: "cannot decode string into
// invoices[0].mileage of type integer".
tl::unexpected<Error> TypeMismatch(const Doc& v, const Path& at, std::string_view want);

Status DecodeValue(const Doc& v, const Path& at, std::string& out);
// The text where the document holds it, not copied: for a record that may carry a long text and
// is used while the document lives (see DecodeTextInto). A document's texts stay where they are
// when the document is moved.
Status DecodeValue(const Doc& v, const Path& at, std::string_view& out);
Status DecodeValue(const Doc& v, const Path& at, double& out);
Status DecodeValue(const Doc& v, const Path& at, std::int64_t& out);
Status DecodeValue(const Doc& v, const Path& at, int& out);
Status DecodeValue(const Doc& v, const Path& at, bool& out);
// The document itself, unchecked: for a member whose shape the caller looks at.
Status DecodeValue(const Doc& v, const Path& at, Doc& out);

// The members of one object, offered to a record's fields. Field decodes every member whose key
// equals `key` without regard to case, in the order of the text; the first failure is kept and
// ends all further decoding.
class Object {
 public:
  Object(const Doc& obj, Path at) : obj_(obj), at_(std::move(at)) {}

  template <class T>
  Object& Field(std::string_view key, T& out);

  // Whether the object has a member for the key (any case, null included).
  bool Has(std::string_view key) const;
  // Whether the object has a non-null member for the key.
  bool HasValue(std::string_view key) const;

  const Status& Done() const { return status_; }

 private:
  const Doc& obj_;
  Path at_;
  Status status_;
};

// A record with DecodeFields: null leaves it alone, an object is decoded field by field, anything
// else fails.
template <class T>
  requires requires(Object& o, T& t) { DecodeFields(o, t); }
Status DecodeValue(const Doc& v, const Path& at, T& out) {
  if (v.is_null()) return Ok();
  if (!v.is_object()) return TypeMismatch(v, at, "object");
  Object o(v, at);
  DecodeFields(o, out);
  return o.Done();
}

// An array: null leaves the list alone, an array replaces it element by element (a null element
// is a zero value), anything else fails.
template <class T>
Status DecodeValue(const Doc& v, const Path& at, std::vector<T>& out) {
  if (v.is_null()) return Ok();
  if (!v.is_array()) return TypeMismatch(v, at, "array");
  std::vector<T> items(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (Status s = DecodeValue(v[i], at.Index(i), items[i]); !s) return s;
  }
  out = std::move(items);
  return Ok();
}

// An optional member (an object that may be absent): null empties it, another value is decoded
// into it.
template <class T>
Status DecodeValue(const Doc& v, const Path& at, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return Ok();
  }
  T value = out ? *out : T{};
  if (Status s = DecodeValue(v, at, value); !s) return s;
  out = std::move(value);
  return Ok();
}

bool KeyMatches(std::string_view member, std::string_view key);

template <class T>
Object& Object::Field(std::string_view key, T& out) {
  if (!status_) return *this;
  const Doc::object_t& members = obj_.get_ref<const Doc::object_t&>();
  for (size_t at : members.Matches(key)) {
    status_ = DecodeValue((members.begin() + static_cast<std::ptrdiff_t>(at))->second, at_.Key(key), out);
    if (!status_) break;
  }
  return *this;
}

// Parses the text and decodes it into out (see DecodeValue). Errors are the parser's text or the
// first mismatch.
template <class T>
Status DecodeText(std::string_view text, T& out) {
  auto doc = Parse(text);
  if (!doc) return tl::unexpected(doc.error());
  return DecodeValue(*doc, Path(), out);
}

// The same, the document kept in doc, which the record's std::string_view fields point into.
template <class T>
Status DecodeTextInto(std::string_view text, Doc& doc, T& out) {
  auto parsed = Parse(text);
  if (!parsed) return tl::unexpected(parsed.error());
  doc = std::move(*parsed);
  return DecodeValue(doc, Path(), out);
}

}  // namespace kamvoral::json
