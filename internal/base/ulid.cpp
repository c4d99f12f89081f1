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
  // 128 bits: 48 time + 80 random, written as 26 base32 digits (the first holds 3 bits).
  unsigned __int128 v = static_cast<unsigned __int128>(ms & 0xFFFFFFFFFFFFULL) << 80;
  for (int i = 0; i < 10; i++) v |= static_cast<unsigned __int128>(r[i]) << (8 * (9 - i));
  std::string out(26, '0');
  for (int i = 25; i >= 0; i--) {
    out[i] = kAlphabet[static_cast<unsigned>(v & 31)];
    v >>= 5;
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
