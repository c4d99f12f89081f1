/*
 * Checks the ULID encoding at its extremes and that 2000 ids made in a row rise strictly.
 */
#include "internal/base/ulid.h"

#include <set>

#include <gtest/gtest.h>

namespace kamvoral {
namespace {

TEST(ULID, KnownEncodingAndOrder) {
  uint8_t zero[10] = {};
  uint8_t ones[10];
  std::fill(std::begin(ones), std::end(ones), 0xFF);
  EXPECT_EQ(EncodeULID(0, zero), "00000000000000000000000000");
  // 26 digits hold 130 bits for 128, so the first digit stops at 7.
  EXPECT_EQ(EncodeULID(0xFFFFFFFFFFFFULL, ones), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  // The first ten digits carry only the time.
  EXPECT_EQ(EncodeULID(1469918176385ULL, zero).substr(0, 10), "01ARYZ6S41");

  std::string prev;
  std::set<std::string> seen;
  for (int i = 0; i < 2000; i++) {
    std::string id = NewULID();
    ASSERT_EQ(id.size(), 26u);
    ASSERT_GT(id, prev);  // monotonic even within one millisecond
    prev = id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

}  // namespace
}  // namespace kamvoral
