// HTML output for components. A string literal written to the writer is markup; every other
// string (std::string, std::string_view, const char*) is text and gets escaped. Values that go
// into other contexts are wrapped to say so:
//
//   w << "<a class=\"side-link\" href=\"" << html::Attr(href) << "\">" << label << "</a>";
//   w << "<button data-on:click=\"@post('/api/cars/" << html::JS(id) << "/edit')\">";
//   w << "<body data-signals=\"" << html::JSONAttr(signals_json) << "\">";
//   w << html::Trusted(catalogue_text_with_markup);
//
// Numbers are written in plain decimal form ("12", "0.5"); amounts shown to people go through
// the formatter, not through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace kamvoral::html {

// Escapes & < > " ' as character references; safe in text and in quoted attribute values.
void AppendEscaped(std::string& out, std::string_view s);
std::string Escape(std::string_view s);

// Escapes s as the inside of a JavaScript string literal (single, double or back quotes) that
// may itself sit in an HTML attribute or a script element: backslash, quotes, back quote, $,
// <, >, &, control characters, U+2028 and U+2029 become \-escapes, so the result holds no
// character that HTML or the enclosing literal would read.
void AppendJSEscaped(std::string& out, std::string_view s);

// A URL for an href or src attribute: relative URLs and the schemes http, https, mailto and tel
// pass (attribute-escaped); any other scheme (javascript:, data:, ...) is replaced by
// "about:invalid#blocked".
bool SafeURL(std::string_view url);

// Wrappers that name the context of a runtime value.
struct AttrValue { std::string_view v; };     // quoted attribute value
struct JSValue { std::string_view v; };       // inside a JS string literal
struct JSONAttrValue { std::string_view v; }; // JSON text inside a quoted attribute
struct URLValue { std::string_view v; };      // href/src value
struct TrustedMarkup { std::string_view v; }; // written unchanged

inline AttrValue Attr(std::string_view v) { return {v}; }
inline JSValue JS(std::string_view v) { return {v}; }
inline JSONAttrValue JSONAttr(std::string_view json_text) { return {json_text}; }
inline URLValue URL(std::string_view v) { return {v}; }
// Markup that needs no escaping: catalogue texts that carry markup, and fragments this writer
// produced itself. The only ways to write runtime text unescaped.
inline TrustedMarkup Trusted(std::string_view markup) { return {markup}; }
inline TrustedMarkup Raw(std::string_view markup) { return {markup}; }

class Writer {
 public:
  Writer() = default;
  explicit Writer(size_t reserve) { out_.reserve(reserve); }

  // String literals (character arrays) are markup.
  template <size_t N>
  Writer& operator<<(const char (&markup)[N]) {
    static_assert(N > 0);
    out_.append(markup, markup[N - 1] == '\0' ? N - 1 : N);
    return *this;
  }
  // Runtime strings are text.
  Writer& operator<<(std::string_view text) {
    AppendEscaped(out_, text);
    return *this;
  }
  Writer& operator<<(const std::string& text) { return *this << std::string_view(text); }
  template <class P>
    requires std::is_same_v<P, const char*> || std::is_same_v<P, char*>
  Writer& operator<<(P text) {
    return *this << std::string_view(text ? text : "");
  }
  // A single character is ambiguous (markup or text?); write a literal or a string instead.
  Writer& operator<<(char) = delete;

  Writer& operator<<(AttrValue a) { return *this << a.v; }
  Writer& operator<<(JSValue j) {
    AppendJSEscaped(out_, j.v);
    return *this;
  }
  Writer& operator<<(JSONAttrValue j) {
    AppendEscaped(out_, j.v);
    return *this;
  }
  Writer& operator<<(URLValue u) {
    if (SafeURL(u.v)) {
      AppendEscaped(out_, u.v);
    } else {
      out_ += "about:invalid#blocked";
    }
    return *this;
  }
  Writer& operator<<(TrustedMarkup t) {
    out_.append(t.v);
    return *this;
  }

  Writer& operator<<(bool b) {
    out_ += b ? "true" : "false";
    return *this;
  }
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Writer& operator<<(I n) {
    out_ += std::to_string(n);
    return *this;
  }
  Writer& operator<<(double d);
  Writer& operator<<(float f) { return *this << static_cast<double>(f); }

  // What has been written.
  const std::string& Str() const { return out_; }
  std::string Take() { return std::move(out_); }
  size_t Size() const { return out_.size(); }

 private:
  std::string out_;
};

}  // namespace kamvoral::html
