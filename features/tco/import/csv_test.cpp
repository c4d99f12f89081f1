/*
 * Pins the delimiter guess and the table reader on literal texts. Tables of cases run through
 * detectDelimiter or ParseCSV, and results are compared as whole records or whole messages, so a
 * change of wording or column counting shows up here. The last test builds large inputs from the
 * limits in the header, to check both sides of each limit.
 */
#include "features/tco/import/csv.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kamvoral::tco::import {
namespace {

using ::testing::StartsWith;

// One tab or one semicolon falls through to the comma, and with two of each the tab wins. In the
// second case the three semicolons of the next line are not counted.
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

// A CR LF inside quotes arrives as a plain line feed, because the line source drops the CR before
// the reader puts the break back. A CR in the middle of a line is ordinary text and stays.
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

// Columns count from 1 and restart on each line. A misplaced closing quote is reported at the
// quote itself, as in column 4 of "ab"c. An unclosed field is reported past its line end: the
// quote, four letters and the line feed put "open at column 7.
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

// A header line and n rows of the shortest table that still maps.
std::string Table(size_t n, std::string_view tail = "") {
  // The header has a single semicolon, so the comma is chosen and each line becomes one cell. The
  // row limit counts records, so this does not affect it.
  std::string t = "Datum;Betrag\n";
  for (size_t i = 0; i < n; i++) t += "1;2\n";
  return t + std::string(tail);
}

// One record of n cells "a" and then tail.
std::string Row(size_t cells, std::string_view tail = "") {
  // Needs at least three cells for the semicolon to be detected. A tail that starts with a
  // semicolon adds one more cell, even an empty one.
  std::string r = "a";
  for (size_t i = 1; i < cells; i++) r += ";a";
  return r + std::string(tail) + "\n";
}

// The row limit is tested when a further non-empty line arrives, so trailing empty lines pass
// after 10001 records. The column limit is tested before a cell is read, so cell 101 is refused
// whether plain, quoted or empty.
TEST(ParseCSV, BoundsStopTheReading) {
  struct Case {
    std::string name;
    std::string text;
    size_t records;  // 0: refused with message
    std::string_view message;
  } cases[] = {
      {"a header and 10000 rows", Table(kMaxTableRows), kMaxTableRows + 1, ""},
      {"empty lines are no rows", Table(kMaxTableRows, "\n\n\r\n"), kMaxTableRows + 1, ""},
      {"one row more", Table(kMaxTableRows + 1), 0, kTooManyRowsText},
      // The reader stops at the first row past the bound and never sees the bad quote further on.
      {"a long table", Table(600'000, "bad\"quote\n"), 0, kTooManyRowsText},
      {"100 cells", Row(kMaxTableColumns), 1, ""},
      {"101 cells", Row(kMaxTableColumns + 1), 0, kTooManyColumnsText},
      {"101 cells, the last quoted", Row(kMaxTableColumns, ";\"x\""), 0, kTooManyColumnsText},
      {"101 cells, the last empty", Row(kMaxTableColumns, ";"), 0, kTooManyColumnsText},
  };
  for (const auto& c : cases) {
    auto got = ParseCSV(c.text);
    if (c.records > 0) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(got->size(), c.records) << c.name;
      continue;
    }
    // Stops the test here, since reading an error from a successful result would be meaningless.
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().message, c.message) << c.name;
    EXPECT_TRUE(IsTableTooLarge(got.error())) << c.name;
  }
  EXPECT_FALSE(IsTableTooLarge(ParseCSV("a\"b").error())) << "a reader error is no bound";
}

}  // namespace
}  // namespace kamvoral::tco::import
