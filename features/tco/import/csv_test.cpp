#include "features/tco/import/csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::tco::import {
namespace {

using ::testing::StartsWith;

TEST(DetectDelimiter, LooksAtTheFirstLineOnly) {
  const std::pair<std::string, char> cases[] = {
      {"Datum;Beschreibung;Betrag;km\n", ';'},
      {"Datum;Betrag\n1;2;3;4\n", ','},  // one semicolon is not enough
      {"Datum\tBetrag\n", ','},
      {"a\tb\tc", '\t'},
      {"a;b;c\td\te\n", '\t'},  // tabs first
      {"\"a;b;c\",d\n", ';'},   // quotes are not looked at
      {"", ','},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(detectDelimiter(text), want) << text;
}

TEST(ParseCSV, ReadsRecordsOfTheirOwnWidth) {
  struct Case {
    std::string text;
    Records want;
  };
  const Case cases[] = {
      {"a,b,c\n1,2\n", {{"a", "b", "c"}, {"1", "2"}}},
      {"a;b;c\r\n1;2;3\r\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"a,b\n\n\n1,2", {{"a", "b"}, {"1", "2"}}},                       // empty lines are no records
      {"a,  b,\tc\n", {{"a", "b", "c"}}},                               // leading white space skipped
      {"2024-03-01\t\t100\t1000\n", {{"2024-03-01", "", "100", "1000"}}},  // the empty tab field stays
      {"a\t b\t\tc", {{"a", "b", "", "c"}}},
      {"\"x, y\",\"say \"\"hi\"\"\"\n", {{"x, y", "say \"hi\""}}},
      {"\"two\nlines\",b\n", {{"two\nlines", "b"}}},
      {"\"two\r\nlines\",b\r\n", {{"two\nlines", "b"}}},
      {"a,b\r", {{"a", "b"}}},
      {" , \n", {{"", ""}}},
      {"a,\"\"\n", {{"a", ""}}},
      {"a\rb,c\n", {{"a\rb", "c"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto got = ParseCSV(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().message;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseCSV, StrictQuotesFailTheWholeText) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b", "parse CSV: parse error on line 1, column 2: bare \" in non-quoted field"},
      {"x,y\nok,a\"b\n", "parse CSV: parse error on line 2, column 5: bare \" in non-quoted field"},
      {"\"ab\"c,d\n", "parse CSV: parse error on line 1, column 4: extraneous or missing \" in quoted field"},
      {"\"open\n", "parse CSV: parse error on line 1, column 7: extraneous or missing \" in quoted field"},
      {"a,\"multi\nline\"x\n",
       "parse CSV: record on line 1; parse error on line 2, column 5: extraneous or missing \" in quoted field"},
  };
  for (const auto& [text, want] : cases) {
    auto got = ParseCSV(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message, want) << text;
  }
}

}  // namespace
}  // namespace kamvoral::tco::import
