/*
 * Tests the cookie codec, password hashing and the login limiter directly, without a server or
 * database. The codec and the limiter take the time as an argument, so limits are checked to the
 * second without waiting. The limiter tests depend on the order of their calls, since each call
 * builds on the failures counted before it.
 */
#include "internal/auth/session.h"

#include <gtest/gtest.h>

#include "internal/auth/password.h"
#include "internal/auth/ratelimit.h"

namespace kamvoral::auth {
namespace {

constexpr int64_t kNow = 1'780'000'000;

TEST(SessionCodec, RoundTripAndEveryAlteredCharacterRefused) {
  SessionCodec codec(std::string(64, 'k'), kSessionMaxAge);
  sessionPayload p{"01J0000000000000000000000A", kNow, "gen"};
  std::string value = codec.Encode("session", p.Marshal(), kNow);
  auto back = codec.Decode("session", value, kNow);
  ASSERT_TRUE(back) << back.error().message;
  auto got = sessionPayload::Unmarshal(*back);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ProfileID, p.ProfileID);
  EXPECT_EQ(got->IssuedAt, kNow);
  EXPECT_EQ(got->Generation, "gen");

  // The value holds only characters a cookie may carry unquoted.
  EXPECT_EQ(value.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_."),
            std::string::npos);
  // Each position is replaced by five characters that break different rules. A "0" in the time
  // stamp keeps the form intact and must fail on the signature, an "A" in the signature is no
  // lower-case hex, and an extra "." makes a fourth part.
  for (size_t i = 0; i < value.size(); i++) {
    for (char c : {'A', 'f', '0', '_', '.'}) {
      if (value[i] == c) continue;
      std::string bad = value;
      bad[i] = c;
      EXPECT_FALSE(codec.Decode("session", bad, kNow)) << "position " << i << " as " << c;
    }
  }
  EXPECT_FALSE(codec.Decode("other", value, kNow)) << "the name is signed";
  SessionCodec other(std::string(64, 'x'), kSessionMaxAge);
  EXPECT_FALSE(other.Decode("session", value, kNow)) << "another secret";
  EXPECT_FALSE(codec.Decode("session", "", kNow));
}

TEST(SessionCodec, ThirtyDaysAndNotOneSecondMore) {
  SessionCodec codec(std::string(64, 'k'), kSessionMaxAge);
  std::string value = codec.Encode("session", "{}", kNow);
  // The limit itself is included: the value is refused only once its age exceeds kSessionMaxAge.
  EXPECT_TRUE(codec.Decode("session", value, kNow + kSessionMaxAge));
  EXPECT_FALSE(codec.Decode("session", value, kNow + kSessionMaxAge + 1));
}

TEST(Password, LengthsCountBytesAndLongOnesAreNeverCut) {
  struct Case {
    std::string password;
    std::string error_prefix;  // empty: accepted
  };
  // The last row has a NUL in the middle, so its length is given explicitly; otherwise the literal
  // would end after "abcd".
  const Case cases[] = {
      {"1234567", "password must be at least 8 characters"},
      {"12345678", ""},
      {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\xa9", ""},  // four two-byte characters are eight bytes
      {std::string(72, 'a'), ""},
      {std::string(73, 'a'), "hash password: "},
      {std::string("abcd\0efgh", 9), "hash password: "},
  };
  for (const Case& c : cases) {
    auto h = hashPassword(c.password);
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(h) << c.password << ": " << h.error().message;
      // The prefix names the bcrypt variant 2b and cost 10.
      EXPECT_EQ(h->rfind("$2b$10$", 0), 0u) << *h;
      EXPECT_TRUE(checkPassword(*h, c.password));
      EXPECT_FALSE(checkPassword(*h, c.password + "x"));
    } else {
      ASSERT_FALSE(h) << c.password;
      EXPECT_EQ(h.error().message.rfind(c.error_prefix, 0), 0u) << h.error().message;
    }
  }
  // bcrypt reads 72 bytes; a longer password that shares them must not match.
  auto h = hashPassword(std::string(72, 'a'));
  ASSERT_TRUE(h);
  EXPECT_FALSE(checkPassword(*h, std::string(73, 'a')));
  // A stored text that is no hash counts as a mismatch.
  EXPECT_FALSE(checkPassword("not a hash", "12345678"));
}

TEST(LoginLimiter, FiveFailuresLockForFifteenMinutes) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  LoginLimiter l;
  LoginLimiter::TimePoint t0{std::chrono::hours(500000)};
  for (int i = 0; i < 4; i++) {
    EXPECT_FALSE(l.Locked("p", "10.0.0.1", t0));
    l.Failed("p", "10.0.0.1", t0 + seconds(i));
  }
  EXPECT_FALSE(l.Locked("p", "10.0.0.1", t0 + seconds(5)));
  // The fifth failure, at second 5, starts the lock. It runs to second 905: still locked at 904,
  // free at 905.
  l.Failed("p", "10.0.0.1", t0 + seconds(5));
  EXPECT_TRUE(l.Locked("p", "10.0.0.1", t0 + seconds(6)));
  EXPECT_FALSE(l.Locked("p", "10.0.0.2", t0 + seconds(6))) << "another address";
  EXPECT_FALSE(l.Locked("q", "10.0.0.1", t0 + seconds(6))) << "another profile";
  EXPECT_TRUE(l.Locked("p", "10.0.0.1", t0 + seconds(5) + minutes(15) - seconds(1)));
  EXPECT_FALSE(l.Locked("p", "10.0.0.1", t0 + seconds(5) + minutes(15)));
  // After the lock-out the count starts again.
  l.Failed("p", "10.0.0.1", t0 + minutes(20));
  EXPECT_FALSE(l.Locked("p", "10.0.0.1", t0 + minutes(20)));
}

TEST(LoginLimiter, OldFailuresFallOutOfTheWindowAndSuccessClears) {
  using std::chrono::minutes;
  LoginLimiter l;
  LoginLimiter::TimePoint t0{std::chrono::hours(500000)};
  for (int i = 0; i < 4; i++) l.Failed("p", "a", t0);
  // If the four old failures still counted, this would be the fifth and would lock.
  l.Failed("p", "a", t0 + minutes(16));  // the first four are older than 15 minutes
  EXPECT_FALSE(l.Locked("p", "a", t0 + minutes(16)));

  for (int i = 0; i < 4; i++) l.Failed("p", "b", t0);
  l.Succeeded("p", "b");
  // Again a fifth failure in total, but the success before it reset the count, so it counts as the
  // first.
  l.Failed("p", "b", t0);
  EXPECT_FALSE(l.Locked("p", "b", t0));
}

TEST(LoginLimiter, ClientHostDropsThePort) {
  EXPECT_EQ(ClientHost("203.0.113.5:4711"), "203.0.113.5");
  EXPECT_EQ(ClientHost("[::1]:4711"), "::1");
  EXPECT_EQ(ClientHost("203.0.113.5"), "203.0.113.5");
  // A bare IPv6 address has colons but no port, so its last group must not be cut off.
  EXPECT_EQ(ClientHost("2001:db8::1"), "2001:db8::1");
}

}  // namespace
}  // namespace kamvoral::auth
