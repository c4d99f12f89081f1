#include "internal/json/decode.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <string>
#include <vector>

#include "internal/base/memory.h"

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

namespace {

// The heap a parsed document holds for each thing in it, on a 64-bit glibc: a block carries 8
// bytes of its own and comes in steps of 16 (32 at least); a vector that grew one element at a
// time may have twice the room it uses; a text of up to 15 bytes lives inside its string.
constexpr size_t Block(size_t n) { return std::max<size_t>(32, (n + 8 + 15) / 16 * 16); }
constexpr size_t Text(size_t n) { return n <= 15 ? 0 : Block(n + 1); }
constexpr size_t kElement = 2 * sizeof(Doc);
constexpr size_t kMember = 2 * sizeof(Doc::object_t::value_type);
// The index of a large object: its slots of spellings (a table at most half full, 12 bytes a
// slot, that may have just doubled), the link to the member before, and for a key with a capital
// the slots of the table of such keys.
constexpr size_t kIndexed = 4 * 12 + 2 * 4;
constexpr size_t kIndexedCapital = 4 * 8;
constexpr size_t kObject = Block(sizeof(Doc::object_t));
constexpr size_t kArray = Block(sizeof(Doc::array_t));
constexpr size_t kString = Block(sizeof(Doc::string_t));
// Smaller documents are not worth telling the heap about.
constexpr size_t kWorthSaying = 64u << 10;

// nlohmann's texts start with "[json.exception.parse_error.101] ", which says nothing to a reader
// of the log.
std::string ParserText(std::string_view s) {
  if (!s.empty() && s.front() == '[') {
    if (auto close = s.find("] "); close != std::string_view::npos) s.remove_prefix(close + 2);
  }
  return std::string(s);
}

// Builds the document as nlohmann's own DOM parser does, reckoning what it holds as it goes, and
// stops the parse at the first value beyond the limits. Texts and keys are moved out of the
// lexer's buffer, which is cleared before the next token is read into it, so a long text is held
// once by the document rather than once more beside the lexer's own.
class BoundedDom {
 public:
  BoundedDom(Doc& root, const ParseOptions& limits) : root_(root), limits_(limits) {}

  bool null() { return Value(0) && Place(nullptr); }
  bool boolean(bool v) { return Value(0) && Place(v); }
  bool number_integer(Doc::number_integer_t v) { return Value(0) && Place(v); }
  bool number_unsigned(Doc::number_unsigned_t v) { return Value(0) && Place(v); }
  bool number_float(Doc::number_float_t v, const Doc::string_t&) { return Value(0) && Place(v); }
  bool string(Doc::string_t& v) { return Value(kString + Text(v.size())) && Place(std::move(v)); }
  bool binary(Doc::binary_t&) {
    // Only the binary formats have such values; a JSON text never does.
    error_ = Error{"binary value in a JSON text", {}};
    return false;
  }
  bool start_object(size_t) { return Open(kObject, Doc::value_t::object); }
  bool key(Doc::string_t& k) {
    const bool capital = detail::HasCapital(k);
    if (!Take(kMember + Text(k.size()) + kIndexed + (capital ? kIndexedCapital : 0))) return false;
    // A key given twice names one member, which the later value replaces.
    member_ = &open_.back()->get_ref<Doc::object_t&>()[std::move(k)];
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(size_t) { return Open(kArray, Doc::value_t::array); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(size_t, const std::string&, const Exception& ex) {
    error_ = Error{ParserText(ex.what()), {}};
    return false;
  }

  const Error& Failure() const { return error_; }
  // Says what the document came to, as the heap will have it back once the document is gone
  // (soon: documents live as long as the request they were read from).
  void LetGo() const {
    if (held_ >= kWorthSaying) memory::LetGo(held_);
  }

 private:
  // Puts a value where the text has it: the document itself, the next element of the array open
  // now, or the member whose key came last. Gives where it went.
  template <class V>
  Doc* Put(V&& v) {
    if (open_.empty()) {
      root_ = Doc(std::forward<V>(v));
      return &root_;
    }
    if (open_.back()->is_array()) {
      Doc::array_t& items = open_.back()->get_ref<Doc::array_t&>();
      items.emplace_back(std::forward<V>(v));
      return &items.back();
    }
    *member_ = Doc(std::forward<V>(v));
    return member_;
  }
  template <class V>
  bool Place(V&& v) {
    Put(std::forward<V>(v));
    return true;
  }
  // A value with `own` bytes of its own, in the container open now (a member's room was taken
  // with its key).
  bool Value(size_t own) { return Take(own + (!open_.empty() && open_.back()->is_array() ? kElement : 0)); }
  bool Open(size_t own, Doc::value_t type) {
    if (open_.size() >= limits_.max_nesting) {
      error_ = Error{"nested deeper than " + std::to_string(limits_.max_nesting) + " levels", std::string(kTooDeep)};
      return false;
    }
    if (!Value(own)) return false;
    // The containers open now stay where they are until they close: nothing is added to one
    // while a value inside it is open.
    open_.push_back(Put(type));
    return true;
  }
  bool Take(size_t bytes) {
    held_ += bytes;
    if (held_ <= limits_.max_bytes) return true;
    error_ = Error{"more values than a document may hold (" + std::to_string(limits_.max_bytes >> 20) + " MB)",
                   std::string(kTooManyValues)};
    return false;
  }

  Doc& root_;
  ParseOptions limits_;
  std::vector<Doc*> open_;  // the containers open now, innermost last
  Doc* member_ = nullptr;   // the member whose key was read last
  size_t held_ = 0;
  Error error_;
};

}  // namespace

Result<Doc> Parse(std::string_view text, const ParseOptions& opts) {
  Doc doc;
  BoundedDom dom(doc, opts);
  if (!Doc::sax_parse(text.data(), text.data() + text.size(), &dom, nlohmann::json::input_format_t::json,
                      /*strict=*/!opts.first_value)) {
    dom.LetGo();
    return tl::unexpected(dom.Failure());
  }
  dom.LetGo();
  return doc;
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

Status DecodeValue(const Doc& v, const Path& at, std::string_view& out) {
  if (v.is_null()) return Ok();
  if (!v.is_string()) return TypeMismatch(v, at, "string");
  out = v.get_ref<const std::string&>();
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
