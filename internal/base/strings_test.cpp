/*
 * Pins down the edge cases of the text helpers, mostly as tables of input and expected result
 * whose input is printed when a case fails. The cases centre on what must be refused or left
 * alone: malformed numbers and escapes, undecodable pairs and broken UTF-8. One test runs bodies
 * of millions of bytes through the pair search.
 */
#include "internal/base/strings.h"

#include <gtest/gtest.h>

namespace kamvoral::str {
namespace {

// The last two cases sit on the limits: 9223372036854775808 is one too large as a positive number,
// but with a minus it is exactly the smallest 64-bit value.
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
  // Escapes work on bytes, so ü, which is C3 BC in UTF-8, becomes two of them.
  EXPECT_EQ(URLEncode("a b&c/ü"), "a+b%26c%2F%C3%BC");
}

TEST(Strings, URLEncodedValueIsTheFirstPairThatDecodes) {
  struct {
    const char* text;
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {"password=geheim&x=1", "password", "geheim"},
      {"a=1&password=erst&password=dann", "password", "erst"},
      {"%70ass+word=a%26b+c", "pass word", "a&b c"},
      {"&&password&&", "password", ""},                    // no '=': the empty value
      {"password=%zz&password=gut", "password", "gut"},      // a value that does not decode is passed over
      {"pass%zzword=x&password=y", "password", "y"},         // so is a key
      {"passwordx=1&passwor=2&password%3D=3", "password", std::nullopt},
      {"=leer", "", "leer"},
      {"", "password", std::nullopt},
      {"password=", "password", ""},
      {"password=%4", "password", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(URLEncodedValue(c.text, c.name), c.want) << c.text;
  EXPECT_TRUE(URLDecodesTo("a+b", "a b"));
  EXPECT_FALSE(URLDecodesTo("a+b", "a b", false));
  // The two directions of a length mismatch: first the text is longer than what is wanted, then
  // shorter.
  EXPECT_FALSE(URLDecodesTo("ab", "a"));
  EXPECT_FALSE(URLDecodesTo("a", "ab"));
}

TEST(Strings, URLEncodedValueInBodiesOfMillionsOfPairs) {
  const std::string ampersands(10'000'000, '&');
  EXPECT_EQ(URLEncodedValue(ampersands, "password"), std::nullopt);
  std::string pairs;
  for (int i = 0; i < 1'000'000; i++) pairs += "p=1&";
  // Each "p" matches the first letter of "password" and then ends too early, so a million pairs
  // are passed over before the last.
  EXPECT_EQ(URLEncodedValue(pairs + "password=zuletzt", "password"), "zuletzt");
  const std::string long_key(10'000'000, 'p');
  // The long key is given up at its second byte, where 'p' meets the 'a' of "password".
  EXPECT_EQ(URLEncodedValue(long_key + "=1&password=2", "password"), "2");
}

TEST(Strings, TrimSpaceFromBothEnds) {
  struct {
    std::string in, want;
  } cases[] = {
      {" \t a b \r\n", "a b"},
      {"\xC2\xA0Wert\xE2\x80\x83\xE3\x80\x80", "Wert"},  // no-break, em and ideographic space
      {"Wert\xE2\x80", "Wert\xE2\x80"},                   // a sequence cut short is no space
      {"Wert\x80\xA0", "Wert\x80\xA0"},                   // nor are continuation bytes alone
      {"\xC3\xA4 ", "\xC3\xA4"},
      {"x\xE2\x80\x83\x80 ", "x\xE2\x80\x83\x80"},       // the space's bytes and one more
      {"  \xE2\x80\x83 ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(Strings, ClipQuotesAWholeCharacterPrefix) {
  EXPECT_EQ(Clip("2024-13-01"), "2024-13-01");
  EXPECT_EQ(Clip(std::string(80, 'a')), std::string(80, 'a'));
  EXPECT_EQ(Clip(std::string(10'000'000, 'a')), std::string(80, 'a') + "…");
  // ä takes two bytes and would end at 81, past the default 80, so the cut falls before it at 79.
  EXPECT_EQ(Clip(std::string(79, 'a') + "äb"), std::string(79, 'a') + "…");
  EXPECT_EQ(Clip("äöü", 4), "äö…");
  EXPECT_EQ(Clip("äöü", 3), "ä…");
}

}  // namespace
}  // namespace kamvoral::str
