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

TEST(Log, LevelFilter) {
  SetLevel(Level::Info);
  EXPECT_FALSE(Enabled(Level::Debug));
  EXPECT_TRUE(Enabled(Level::Error));
}

}  // namespace
}  // namespace kamvoral::log
