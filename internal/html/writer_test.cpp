/*
 * Checks how the HTML writer treats a value according to its C++ type or wrapper. The tests write
 * through operator<< into a fresh Writer and compare Str() with the full expected text, so both a
 * missing and a doubled escape fail.
 */
#include "internal/html/writer.h"

#include <gtest/gtest.h>

namespace kamvoral::html {
namespace {

TEST(HtmlWriter, LiteralsAreMarkupRuntimeStringsAreText) {
  std::string label = "<b>Tom & \"Jerry\"</b>";
  std::string_view view = "it's";
  const char* pointer = "a<b";
  Writer w;
  w << "<p>" << label << "|" << view << "|" << pointer << "|" << std::string("&") << "</p>";
  EXPECT_EQ(w.Str(), "<p>&lt;b&gt;Tom &amp; &#34;Jerry&#34;&lt;/b&gt;|it&#39;s|a&lt;b|&amp;</p>");
}

TEST(HtmlWriter, ConditionalLiteralsDecayToTextAndStayCorrect) {
  bool active = true;
  Writer w;
  // The two arms are arrays of different sizes, so the conditional yields a const char* and the
  // text overload runs. The class name comes out unchanged because it holds no character that gets
  // escaped; markup chosen this way would be escaped.
  w << "<a class=\"side-link" << (active ? " side-link--active" : "") << "\">";
  EXPECT_EQ(w.Str(), "<a class=\"side-link side-link--active\">");
}

TEST(HtmlWriter, AttributeValueCannotLeaveItsQuotes) {
  Writer w;
  w << "<a title=\"" << Attr("\" onclick=\"alert(1)") << "\">";
  EXPECT_EQ(w.Str(), "<a title=\"&#34; onclick=&#34;alert(1)\">");
}

// The line separator U+2028 becomes an escape, while other non-ASCII text such as the è in Genève
// passes as it is.
TEST(HtmlWriter, JSStringEscapingHoldsInsideAttributesAndScripts) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"01HZX", "01HZX"},
      {"a'b\"c`d", "a\\u0027b\\u0022c\\u0060d"},
      {"</script><b>&", "\\u003c/script\\u003e\\u003cb\\u003e\\u0026"},
      {"back\\slash\nline", "back\\\\slash\\nline"},
      {"${x} $sig", "\\u0024{x} \\u0024sig"},
      {"\xe2\x80\xa8", "\\u2028"},
      {"Genève", "Genève"},
  };
  for (const auto& c : cases) {
    Writer w;
    w << JS(c.in);
    EXPECT_EQ(w.Str(), c.want) << c.in;
  }
}

TEST(HtmlWriter, JSONInAttributeAndTrustedMarkup) {
  Writer w;
  w << "<body data-signals=\"" << JSONAttr(R"({"name":"O'Brien","tabId":"x"})") << "\">"
    << Trusted("<em>fett</em>") << Raw("<br>");
  EXPECT_EQ(w.Str(),
            "<body data-signals=\"{&#34;name&#34;:&#34;O&#39;Brien&#34;,&#34;tabId&#34;:&#34;x&#34;}\">"
            "<em>fett</em><br>");
}

// A colon counts as a scheme's end only ahead of any slash or question mark: "./x:y" and "?q=a:b"
// stay relative URLs. Scheme case is ignored, as "JavaScript:" shows.
TEST(HtmlWriter, URLsWithScriptSchemesAreBlocked) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/fahrzeug/01H?tab=journal&x=1", "/fahrzeug/01H?tab=journal&amp;x=1"},
      {"https://example.org/a", "https://example.org/a"},
      {"mailto:a@b.ch", "mailto:a@b.ch"},
      {"JavaScript:alert(1)", "about:invalid#blocked"},
      {"data:text/html,x", "about:invalid#blocked"},
      {"./x:y", "./x:y"},
      {"?q=a:b", "?q=a:b"},
  };
  for (const auto& c : cases) {
    Writer w;
    w << URL(c.in);
    EXPECT_EQ(w.Str(), c.want) << c.in;
  }
}

TEST(HtmlWriter, NumbersAndBooleans) {
  Writer w;
  w << 42 << " " << -7L << " " << 2.5 << " " << 300.0 << " " << 0u << " " << true;
  EXPECT_EQ(w.Str(), "42 -7 2.5 300 0 true");
}

}  // namespace
}  // namespace kamvoral::html
