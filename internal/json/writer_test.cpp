/*
 * Pins the exact text the JSON writer produces, from single numbers and strings up to nested and
 * parsed documents. Most expectations are literal text; the round-trip test instead parses the
 * output again and compares doubles. Each test builds its own input and shares no state with the
 * others.
 */
#include "internal/json/writer.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include <gtest/gtest.h>

namespace kamvoral::json {
namespace {

// The pairs 1e20 and 1e21, and 1e-6 and 1e-7, sit on either side of the switches between plain and
// exponent notation.
TEST(JsonNumber, ShortestRoundTripWithoutTrailingZero) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {8.0, "8"},         {0.1, "0.1"},       {-2.5, "-2.5"},      {100000, "100000"},
      {1234.56, "1234.56"}, {0, "0"},         {1e20, "100000000000000000000"},
      {1e21, "1e+21"},    {1e-6, "0.000001"}, {1e-7, "1e-7"},     {1.5e300, "1.5e+300"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.v), c.want) << c.v;
}

TEST(JsonNumber, ReadsBackAsTheSameDouble) {
  // The last two values are the smallest subnormal and the largest finite double.
  for (double v : {1.0 / 3, 2.0 / 3 * 1e-5, 123456.789e10, 5e-324, 1.7976931348623157e308}) {
    EXPECT_EQ(std::strtod(FormatNumber(v).c_str(), nullptr), v) << FormatNumber(v);
  }
}

TEST(JsonString, EscapesForHtmlAndScripts) {
  struct Case {
    // A std::string can hold a zero byte; the case that needs one passes its length, 5, since
    // construction from the bare literal would stop at the zero.
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<script>&</script>", R"("\u003cscript\u003e\u0026\u003c/script\u003e")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\x01\x7f", R"("\n\r\t\u0001\u007f")"},
      {"Zürich – 10 €", "\"Zürich – 10 €\""},
      {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
      {"bad\xff\xc3", "\"bad\xef\xbf\xbd\xef\xbf\xbd\""},     // stray bytes
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},              // overlong '/'
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // surrogate half
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want);
}

TEST(JsonWriter, KeepsKeyOrderAndPlacesCommas) {
  Writer w;
  // The empty object and array inside the list check that closing a container brings back the
  // parent's comma state.
  w.BeginObject()
      .Field("zeta", "z")
      .Field("alpha", 1)
      .Key("list")
      .BeginArray()
      .Number(1.5)
      .Bool(false)
      .Null()
      .BeginObject()
      .EndObject()
      .BeginArray()
      .EndArray()
      .EndArray()
      .Field("ok", true)
      .Field("km", 12000.0)
      .EndObject();
  EXPECT_EQ(w.Str(), R"({"zeta":"z","alpha":1,"list":[1.5,false,null,{},[]],"ok":true,"km":12000})");
  std::string answer = w.Answer();
  EXPECT_EQ(answer.back(), '\n');
  EXPECT_TRUE(w.Str().empty());
}

TEST(JsonWriter, WritesParsedDocumentsWithOwnRules) {
  // The last number is the uint64_t maximum, which fits neither int64_t nor a double exactly.
  auto doc = nlohmann::ordered_json::parse(R"({"b":"<x>","a":[8.0,-3,18446744073709551615]})");
  Writer w;
  w.Value(doc);
  EXPECT_EQ(w.Str(), R"({"b":"\u003cx\u003e","a":[8,-3,18446744073709551615]})");
}

}  // namespace
}  // namespace kamvoral::json
