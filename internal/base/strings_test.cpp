#include "internal/base/strings.h"

#include <gtest/gtest.h>

namespace kamvoral::str {
namespace {

TEST(Strings, ParseIntIsStrict) {
  struct {
    const char* in;
    std::optional<long long> want;
  } cases[] = {{"8080", 8080},       {"-5", -5},        {"+7", 7},    {" 8080", std::nullopt},
               {"8080 ", std::nullopt}, {"0x10", std::nullopt}, {"1.5", std::nullopt},
               {"", std::nullopt},   {"9223372036854775807", 9223372036854775807LL},
               {"9223372036854775808", std::nullopt}, {"-9223372036854775808", INT64_MIN}};
  for (const auto& c : cases) EXPECT_EQ(ParseInt(c.in), c.want) << c.in;
}

TEST(Strings, URLDecoding) {
  EXPECT_EQ(URLDecode("a%20b+c"), "a b c");
  EXPECT_EQ(URLDecode("a+b", false), "a+b");
  EXPECT_EQ(URLDecode("%zz"), std::nullopt);
  EXPECT_EQ(URLDecode("%4"), std::nullopt);
  EXPECT_EQ(URLEncode("a b&c/ü"), "a+b%26c%2F%C3%BC");
}

}  // namespace
}  // namespace kamvoral::str
