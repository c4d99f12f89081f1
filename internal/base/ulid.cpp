#include "internal/base/ulid.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kamvoral {
namespace {
constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

std::mutex g_mu;
uint64_t g_last_ms = 0;
uint8_t g_last_rand[10];
}  // namespace

void RandomBytes(void* buf, size_t n) {
  if (RAND_bytes(static_cast<unsigned char*>(buf), static_cast<int>(n)) != 1) {
    std::abort();
  }
}

std::string EncodeULID(uint64_t ms, const uint8_t r[10]) {
  // 128 bits: 48 of time then 80 of randomness, written as 26 base32 digits of 5 bits each,
  // the first digit holding only the top 3 bits.
  uint8_t bytes[16];
  for (int i = 0; i < 6; i++) bytes[i] = static_cast<uint8_t>(ms >> (8 * (5 - i)));
  std::memcpy(bytes + 6, r, 10);
  std::string out(26, '0');
  for (int d = 0; d < 26; d++) {
    int bit = 128 - 5 * (26 - d);  // position of the digit's most significant bit (may be < 0)
    unsigned v = 0;
    for (int k = 0; k < 5; k++) {
      int b = bit + k;
      v <<= 1;
      if (b >= 0) v |= (bytes[b / 8] >> (7 - b % 8)) & 1u;
    }
    out[d] = kAlphabet[v];
  }
  return out;
}

std::string NewULID() {
  uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  uint8_t r[10];
  std::lock_guard lock(g_mu);
  if (ms <= g_last_ms) {
    // Same (or earlier) millisecond: increment the previous randomness to stay monotonic.
    ms = g_last_ms;
    std::memcpy(r, g_last_rand, 10);
    for (int i = 9; i >= 0; i--) {
      if (++r[i] != 0) break;
    }
  } else {
    RandomBytes(r, sizeof r);
  }
  g_last_ms = ms;
  std::memcpy(g_last_rand, r, 10);
  return EncodeULID(ms, r);
}

}  // namespace kamvoral
