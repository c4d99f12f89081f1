#include "internal/json/decode.h"

#include <climits>
#include <limits>

namespace kamvoral::json {

Path Path::Key(std::string_view k) const {
  Path p;
  p.text_ = text_.empty() ? std::string(k) : text_ + "." + std::string(k);
  return p;
}

Path Path::Index(size_t i) const {
  Path p;
  p.text_ = (text_.empty() ? std::string("the answer") : text_) + "[" + std::to_string(i) + "]";
  return p;
}

std::string Path::Text() const { return text_.empty() ? std::string("the answer") : text_; }

bool NestedDeeper(std::string_view text, size_t max) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        i++;  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      depth--;
    }
  }
  return false;
}

Result<Doc> Parse(std::string_view text) {
  if (NestedDeeper(text)) return Fail("nested deeper than " + std::to_string(kMaxNesting) + " levels");
  try {
    return Doc::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // The library's texts start with "[json.exception.parse_error.101] ", which says nothing to
    // a reader of the log.
    std::string_view s = e.what();
    if (!s.empty() && s.front() == '[') {
      if (auto close = s.find("] "); close != std::string_view::npos) s.remove_prefix(close + 2);
    }
    return Fail(std::string(s));
  }
}

std::string_view TypeName(const Doc& v) { return v.type_name(); }

tl::unexpected<Error> TypeMismatch(const Doc& v, const Path& at, std::string_view want) {
  return Fail("cannot decode " + std::string(TypeName(v)) + " into " + at.Text() + " of type " + std::string(want));
}

bool KeyMatches(std::string_view member, std::string_view key) { return detail::FoldedEqual(member, key); }

bool Object::Has(std::string_view key) const {
  return !obj_.get_ref<const Doc::object_t&>().Matches(key).empty();
}

bool Object::HasValue(std::string_view key) const {
  const Doc::object_t& members = obj_.get_ref<const Doc::object_t&>();
  for (size_t at : members.Matches(key)) {
    if (!(members.begin() + static_cast<std::ptrdiff_t>(at))->second.is_null()) return true;
  }
  return false;
}

Status DecodeValue(const Doc& v, const Path& at, std::string& out) {
  if (v.is_null()) return Ok();
  if (!v.is_string()) return TypeMismatch(v, at, "string");
  out = v.get<std::string>();
  return Ok();
}

Status DecodeValue(const Doc& v, const Path& at, double& out) {
  if (v.is_null()) return Ok();
  if (!v.is_number()) return TypeMismatch(v, at, "number");
  out = v.get<double>();
  return Ok();
}

Status DecodeValue(const Doc& v, const Path& at, std::int64_t& out) {
  if (v.is_null()) return Ok();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return TypeMismatch(v, at, "integer");
    }
    out = static_cast<std::int64_t>(u);
    return Ok();
  }
  if (!v.is_number_integer()) return TypeMismatch(v, at, "integer");
  out = v.get<std::int64_t>();
  return Ok();
}

Status DecodeValue(const Doc& v, const Path& at, int& out) {
  if (v.is_null()) return Ok();
  std::int64_t wide = 0;
  if (Status s = DecodeValue(v, at, wide); !s) return s;
  if (wide < INT_MIN || wide > INT_MAX) return TypeMismatch(v, at, "integer");
  out = static_cast<int>(wide);
  return Ok();
}

Status DecodeValue(const Doc& v, const Path& at, bool& out) {
  if (v.is_null()) return Ok();
  if (!v.is_boolean()) return TypeMismatch(v, at, "boolean");
  out = v.get<bool>();
  return Ok();
}

Status DecodeValue(const Doc& v, const Path&, Doc& out) {
  out = v;
  return Ok();
}

}  // namespace kamvoral::json
