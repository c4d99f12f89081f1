#include "internal/base/log.h"

#include <gtest/gtest.h>

namespace kamvoral::log {
namespace {

TEST(Log, RecordShapeAndQuoting) {
  std::string line = FormatRecord(Level::Warn, "server listening",
                                  {{"addr", "[::]:8080"}, {"n", 3}, {"note", "a \"b\"=c"}, {"empty", ""}});
  ASSERT_EQ(line.rfind("time=", 0), 0u);
  EXPECT_NE(line.find(" level=WARN msg=\"server listening\" addr=[::]:8080 n=3 "
                      "note=\"a \\\"b\\\"=c\" empty=\"\"\n"),
            std::string::npos)
      << line;
}

TEST(Log, QuoteIfNeeded) {
  EXPECT_EQ(QuoteIfNeeded("plain"), "plain");
  EXPECT_EQ(QuoteIfNeeded("two words"), "\"two words\"");
  EXPECT_EQ(QuoteIfNeeded("k=v"), "\"k=v\"");
  EXPECT_EQ(QuoteIfNeeded("line\nbreak"), "\"line\\nbreak\"");
  EXPECT_EQ(QuoteIfNeeded("Größe"), "Größe");
}

// A value is cut where its written form would pass the bound, at the start of a character,
// and says how long it was; values up to the bound stay whole.
TEST(Log, LongValuesAreCutAndMarked) {
  struct Case {
    const char* name;
    std::string value;
    std::string kept;  // what of the value the line holds, as written
    bool cut;
  };
  const std::string ae = "\xc3\xa4";  // ä: two bytes
  std::string umlauts;
  for (int i = 0; i < 600; i++) umlauts += ae;
  std::string half;
  for (size_t i = 0; i < kMaxValueBytes / 2; i++) half += ae;
  const Case cases[] = {
      {"at the bound", std::string(kMaxValueBytes, 'a'), std::string(kMaxValueBytes, 'a'), false},
      {"one byte over", std::string(kMaxValueBytes + 1, 'a'), std::string(kMaxValueBytes, 'a'), true},
      {"a long target", "/x" + std::string(65000, 'x'), "/x" + std::string(kMaxValueBytes - 2, 'x'), true},
      {"escapes count as written", std::string(5000, '\x01'), [] {
         std::string s;
         for (size_t i = 0; i < kMaxValueBytes / 6; i++) s += "\\u0001";
         return s;
       }(), true},
      {"odd bound inside a character", "a" + umlauts, "a" + half.substr(0, half.size() - 2), true},
  };
  for (const Case& c : cases) {
    std::string line = FormatRecord(Level::Info, "request", {{"url", c.value}, {"status", 200}});
    const std::string mark = "…[cut, " + std::to_string(c.value.size()) + " bytes in all]";
    const std::string want = c.cut ? "url=\"" + c.kept + mark + "\" status=200\n" : "url=" + c.kept + " status=200\n";
    EXPECT_NE(line.find(want), std::string::npos) << c.name << ": " << line.substr(0, 200);
    EXPECT_LT(line.size(), kMaxValueBytes + 150) << c.name;
  }
  // The message is bounded in the same way.
  EXPECT_LT(FormatRecord(Level::Warn, std::string(100000, 'm'), {}).size(), kMaxValueBytes + 150);
}

TEST(Log, LevelFilter) {
  SetLevel(Level::Info);
  EXPECT_FALSE(Enabled(Level::Debug));
  EXPECT_TRUE(Enabled(Level::Error));
}

}  // namespace
}  // namespace kamvoral::log
