/*
 * Checks both directions of the live channel: the exact bytes of the events written, and the
 * signals read from a request. The event tests compare whole event texts, either returned by the
 * builder functions or taken from an EventStream with TakePending, so no network is involved. The
 * signal tests build requests with Make and pass them to ReadSignals, or construct Signals
 * directly from parsed JSON to test lookup and typed reads alone.
 */
#include "internal/http/datastar.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::http {
namespace {

// Opens the file in binary mode so that its line ends reach the comparison unchanged. A file that
// cannot be opened gives an empty string, which then shows up as a mismatch in the caller.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(KAMVORAL_SOURCE_DIR) + "/tests/fixtures/datastar/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The browser tests (tests/e2e/datastar-stream.test.mjs) feed these same files to the client,
// so the writers and the client are checked against one text.
TEST(DatastarEvents, WritersProduceTheStreamTheBrowserTestsRead) {
  // The stream serves as a plain queue here: the calls below add their events one after another,
  // and TakePending hands over the joined text.
  EventStream stream;
  PatchElements(stream,
                "<main id=\"app\">\n"
                "  <h1 id=\"heading\">Neu</h1>\n"
                "  <input id=\"typing\" placeholder=\"Suche\">\n"
                "  <div id=\"chart\" data-ignore-morph><span>neu gezeichnet</span></div>\n"
                "</main>",
                {.use_view_transition = true});
  // Unlike the first patch, this one names a selector and a mode. The line break before the script
  // splits its elements over two data lines.
  PatchElements(stream,
                "<dialog id=\"odo-modal\" class=\"form-modal\"><form id=\"odo-form\" "
                "data-signals=\"{&quot;km&quot;:1200}\"><input id=\"odo-km\" type=\"number\" "
                "data-bind=\"km\"></form>\n<script>document.getElementById('odo-modal').showModal(); "
                "window.opened = (window.opened || 0) + 1;</script></dialog>",
                {.selector = "body", .mode = PatchMode::kPrepend});
  // The line break inside the JSON is deliberate: it makes two signals lines out of one object.
  PatchSignals(stream, "{\"saved\":true,\n\"count\":3}");
  ExecuteScript(stream, "window.ran = (window.ran || 0) + 1");
  EXPECT_EQ(stream.TakePending(), Fixture("stream.txt"));

  // Taken and compared apart from the events above, since the redirect has a fixture of its own.
  Redirect(stream, "/fixtures/patch.html?moved=1&to=%22x%22");
  EXPECT_EQ(stream.TakePending(), Fixture("redirect.txt"));
}

TEST(DatastarEvents, PatchElementsLines) {
  EXPECT_EQ(PatchElementsEvent("<p id=\"a\">x</p>"),
            "event: datastar-patch-elements\ndata: elements <p id=\"a\">x</p>\n\n");
  // All options together fix the order of the lines: selector, mode, view transition, then
  // elements.
  EXPECT_EQ(PatchElementsEvent("<li>1</li>", {.selector = "#list", .mode = PatchMode::kAppend, .use_view_transition = true}),
            "event: datastar-patch-elements\ndata: selector #list\ndata: mode append\n"
            "data: useViewTransition true\ndata: elements <li>1</li>\n\n");
  // Every kind of line break splits; an empty line stays an (empty) elements line.
  EXPECT_EQ(PatchElementsEvent("<pre>a\r\nb\rc\n\nd</pre>"),
            "event: datastar-patch-elements\ndata: elements <pre>a\ndata: elements b\ndata: elements c\n"
            "data: elements \ndata: elements d</pre>\n\n");
  // A line break in the selector cannot start a line of its own.
  EXPECT_EQ(PatchElementsEvent("", {.selector = "#a\ndata: elements <b>", .mode = PatchMode::kRemove}),
            "event: datastar-patch-elements\ndata: selector #a data: elements <b>\ndata: mode remove\n\n");

  // The stream function passes no elements, so the event has a selector and a mode but no elements
  // line.
  EventStream stream;
  RemoveElements(stream, "#intake-modal");
  EXPECT_EQ(stream.TakePending(), "event: datastar-patch-elements\ndata: selector #intake-modal\ndata: mode remove\n\n");
}

TEST(DatastarEvents, ModeNames) {
  // The table is written out by hand; a new mode needs a row here, or its name goes untested.
  const std::pair<PatchMode, std::string_view> modes[] = {
      {PatchMode::kOuter, "outer"},     {PatchMode::kInner, "inner"}, {PatchMode::kReplace, "replace"},
      {PatchMode::kPrepend, "prepend"}, {PatchMode::kAppend, "append"}, {PatchMode::kBefore, "before"},
      {PatchMode::kAfter, "after"},     {PatchMode::kRemove, "remove"},
  };
  for (auto [mode, name] : modes) EXPECT_EQ(PatchModeName(mode), name);
}

TEST(DatastarEvents, PatchSignalsAndScripts) {
  EXPECT_EQ(PatchSignalsEvent("{\"wiz_r0\":120}"), "event: datastar-patch-signals\ndata: signals {\"wiz_r0\":120}\n\n");
  EXPECT_EQ(PatchSignalsEvent("{\"a\":1}", true),
            "event: datastar-patch-signals\ndata: onlyIfMissing true\ndata: signals {\"a\":1}\n\n");
  // With auto_remove off the script tag carries no data-effect attribute, so the element stays in
  // the page.
  EXPECT_EQ(ExecuteScriptEvent("go()", false),
            "event: datastar-patch-elements\ndata: selector body\ndata: mode append\n"
            "data: elements <script>go()</script>\n\n");
}

TEST(DatastarEvents, RedirectUrlCannotLeaveItsString) {
  // The URL gathers what could end the string, the script element or the data line: quotes, a
  // closing script tag, a line feed, U+2028 and, at the very end, a backslash that would swallow
  // the closing quote if left unescaped.
  std::string ev = RedirectEvent("/x?a=\"b\"&c=</script><script>alert(1)</script>\n\xE2\x80\xA8\\");
  EXPECT_THAT(ev, testing::HasSubstr(
                      "window.location.href = \"/x?a=\\\"b\\\"\\u0026c=\\u003c/script\\u003e\\u003cscript\\u003e"
                      "alert(1)\\u003c/script\\u003e\\n\\u2028\\\\\")</script>\n\n"));
  // One script element, on one data line.
  EXPECT_EQ(ev.find("</script>"), ev.rfind("</script>"));
  // The five line ends belong to the event, selector, mode and elements lines and the closing
  // blank line. A raw line feed from the URL would make six.
  EXPECT_EQ(std::count(ev.begin(), ev.end(), '\n'), 5);
}

TEST(DatastarEvents, StartEventStreamSetsTheHead) {
  // An empty handler is enough, as no callback runs: StartEventStream merely stores it in the
  // response.
  struct Handler : StreamHandler {};
  Response res;
  // Set beforehand to show that the old body is cleared.
  res.body = "old";
  auto handler = std::make_shared<Handler>();
  StartEventStream(res, handler);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(res.headers.Get("Cache-Control"), "no-cache");
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(res.stream, handler);
  EXPECT_TRUE(res.written);
}

// Fills in only what ReadSignals depends on. The query is the raw, still percent-encoded text, so
// decoding is part of what the tests cover.
Request Make(std::string method, std::string query, std::string body = {}) {
  Request req;
  req.method = std::move(method);
  req.raw_query = std::move(query);
  req.body = std::move(body);
  return req;
}

TEST(DatastarSignals, ReadFromBodyOrQuery) {
  struct Case {
    Request req;
    std::string tab;  // empty: an error is expected
    std::string error;
  };
  // What the client's URLSearchParams writes for {"tabId":"T 1","q":"a&b"}.
  const std::string query = "x=1&datastar=%7B%22tabId%22%3A%22T+1%22%2C%22q%22%3A%22a%26b%22%7D";
  // Several rows settle which source wins. A PUT reads its body even though the query holds an
  // empty object, whereas a DELETE with both takes the query and falls back to the body only when
  // the parameter is missing. The row with the byte \xFF shows that text which is not valid UTF-8
  // counts as invalid JSON.
  const Case cases[] = {
      {Make("POST", "", R"({"tabId":"T1","km":1200})"), "T1", ""},
      {Make("PUT", "datastar=%7B%7D", R"({"tabId":"T2"})"), "T2", ""},
      {Make("PATCH", "", R"( {"tabId":"T3"} )"), "T3", ""},
      {Make("GET", query), "T 1", ""},
      {Make("DELETE", query), "T 1", ""},
      {Make("POST", "", ""), "", "read signals: empty body"},
      {Make("POST", "", " \t"), "", "read signals: empty body"},
      {Make("GET", "x=1"), "", "read signals: missing datastar query parameter"},
      {Make("DELETE", "", R"({"tabId":"T4"})"), "T4", ""},  // the standard client sends it as the body
      {Make("DELETE", query, R"({"tabId":"T4"})"), "T 1", ""},
      {Make("DELETE", ""), "", "read signals: missing datastar query parameter"},
      {Make("POST", "", "{\"tabId\":"), "", "read signals: invalid json"},
      {Make("POST", "", "{\"a\":\"\xFF\"}"), "", "read signals: invalid json"},
      {Make("POST", "", "[1,2]"), "", "read signals: not a json object"},
      {Make("GET", "datastar=%22text%22"), "", "read signals: not a json object"},
  };
  for (const auto& c : cases) {
    auto s = ReadSignals(c.req);
    // The error column decides which branch runs; an empty one means the read must succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(s) << c.req.method << " " << s.error().message;
      EXPECT_EQ(s->StringOr("tabId"), c.tab);
    } else {
      ASSERT_FALSE(s) << c.req.method << " " << c.req.body;
      EXPECT_EQ(s.error().message, c.error);
    }
  }
  // The query must be split at & before it is decoded: the %26 inside the value would otherwise
  // cut it off after "a".
  EXPECT_EQ(ReadSignals(Make("GET", query))->StringOr("q"), "a&b");
}

TEST(DatastarSignals, KeysMatchWithoutRegardToCase) {
  // Two keys differ only in case, so the exact spelling has to decide between them, while "carId"
  // has no exact match and must find "CarId".
  Signals s(nlohmann::json::parse(R"({"TabID":"upper","tabid":"lower","CarId":"C1","nested":{"Kind":"fuel"}})"));
  EXPECT_EQ(s.StringOr("tabid"), "lower") << "the exact spelling wins";
  EXPECT_EQ(s.StringOr("TabID"), "upper");
  EXPECT_EQ(s.StringOr("carId"), "C1");
  EXPECT_EQ(s.StringOr("missing", "fallback"), "fallback");
  // Find looks at the top level only; the members of a nested object are reached by passing that
  // object to FindKey.
  const json::Doc* nested = s.Find("NESTED");
  ASSERT_NE(nested, nullptr);
  const json::Doc* kind = Signals::FindKey(*nested, "kind");
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(*kind, "fuel");
  // Something that is not an object has no keys, so the lookup gives nullptr. This call takes the
  // overload for the library's own JSON type.
  EXPECT_EQ(Signals::FindKey(nlohmann::json::array(), "kind"), nullptr);
}

TEST(DatastarSignals, TypedReads) {
  // The values sit on the edges of the typed reads: "big" is the largest signed 64-bit integer,
  // "huge" the largest unsigned one, and "written_fraction" is whole in value but written as 1.0.
  Signals s(nlohmann::json::parse(R"({
    "text": "Golf", "empty": null, "whole": 1200, "big": 9223372036854775807,
    "huge": 18446744073709551615, "negative": -5, "fraction": 1.5, "written_fraction": 1.0,
    "flag": true, "numeric_text": "12"
  })"));

  EXPECT_EQ(s.String("text").value(), "Golf");
  // Null and absent both succeed with an empty optional, so a caller of String cannot tell them
  // apart; only a value of another type is an error.
  EXPECT_EQ(s.String("empty").value(), std::nullopt);
  EXPECT_EQ(s.String("absent").value(), std::nullopt);
  EXPECT_EQ(s.String("whole").error().message, "signal whole: want text");

  EXPECT_EQ(s.Int("whole").value(), 1200);
  EXPECT_EQ(s.Int("negative").value(), -5);
  EXPECT_EQ(s.Int("big").value(), 9223372036854775807LL);
  EXPECT_EQ(s.Int("empty").value(), std::nullopt);
  // Each of these fails for its own reason: out of signed range, a real fraction, a whole value
  // written with a fraction, digits in a string, and a boolean.
  for (const char* bad : {"huge", "fraction", "written_fraction", "numeric_text", "flag"})
    EXPECT_EQ(s.Int(bad).error().message, std::string("signal ") + bad + ": want integer");

  EXPECT_EQ(s.Number("fraction").value(), 1.5);
  EXPECT_EQ(s.Number("whole").value(), 1200.0);
  EXPECT_EQ(s.Number("numeric_text").error().message, "signal numeric_text: want number");

  EXPECT_EQ(s.Bool("flag").value(), true);
  EXPECT_EQ(s.Bool("text").error().message, "signal text: want boolean");
  EXPECT_EQ(s.Bool("absent").value(), std::nullopt);
}

// Handlers convert and copy the signals they read, once per level of nesting: signals nested
// deeper than any form are refused before they are built, brackets inside strings not counted.
TEST(DatastarSignals, NestingDeeperThanAnyFormIsRefused) {
  // The object itself is one level, hence depth - 1 brackets: nested(2) gives {"a":[]}.
  const auto nested = [](size_t depth) {
    return "{\"a\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // 64 levels are the deepest input accepted; the loop below starts at 65, so the two pin the
  // limit from both sides.
  auto s = ReadSignals(Make("POST", "", nested(64)));
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_TRUE(s->Find("a")->is_array());
  // A thousand brackets in a string do not count as levels. The escaped quote followed by a brace
  // checks that the string is not taken to end at \".
  EXPECT_TRUE(ReadSignals(Make("POST", "", "{\"a\":\"" + std::string(1000, '[') + "\\\"{\"}")));

  // The last text is never closed, yet it is reported as too deep and not as invalid JSON, so the
  // limit takes effect before the missing brackets are noticed.
  for (const std::string& text : {nested(65), nested(200000), std::string(200000, '[')}) {
    auto deep = ReadSignals(Make("POST", "", text));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message, "read signals: nested too deep");
  }
}

}  // namespace
}  // namespace kamvoral::http
