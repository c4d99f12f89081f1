/*
 * Hashes strings to 64 bits under a secret key, either as written or with ASCII capitals read as
 * small letters, and compares strings the same way. Both hashes share one template that feeds
 * eight-byte words to a four-word mixing state and differ only in how a byte is read. The key is
 * made on first use and kept, so hash values mean nothing outside the running process.
 */
#include "internal/json/indexed_map.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace kamvoral::json::detail {

namespace {

struct SipKey {
  uint64_t k0;
  uint64_t k1;
};

// A static local is initialised once even if several threads make the first call together.
const SipKey& ProcessKey() {
  static const SipKey key = [] {
    std::random_device rd;
    auto word = [&rd] { return (static_cast<uint64_t>(rd()) << 32) ^ rd(); };
    return SipKey{word(), word()};
  }();
  return key;
}

inline uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

struct Sip {
  uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = Rotl(v1, 13);
    v1 ^= v0;
    v0 = Rotl(v0, 32);
    v2 += v3;
    v3 = Rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = Rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = Rotl(v1, 17);
    v1 ^= v2;
    v2 = Rotl(v2, 32);
  }
  void Word(uint64_t m) {
    v3 ^= m;
    Round();
    v0 ^= m;
  }
};

}  // namespace

namespace {

template <bool kFold>
uint64_t SipHash(std::string_view s) {
  const SipKey& k = ProcessKey();
  Sip h{k.k0 ^ 0x736f6d6570736575ULL, k.k1 ^ 0x646f72616e646f6dULL, k.k0 ^ 0x6c7967656e657261ULL,
        k.k1 ^ 0x7465646279746573ULL};
  auto byte = [&s](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(kFold ? Lower(s[i]) : s[i])); };
  const size_t n = s.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    for (int b = 0; b < 8; b++) m |= byte(i + b) << (8 * b);
    h.Word(m);
  }
  // The top byte holds the length modulo 256, below it the zero to seven leftover bytes. So "a"
  // and "a\0" differ: the words start with 0x01 and 0x02.
  uint64_t last = static_cast<uint64_t>(n) << 56;
  for (int b = 0; i + b < n; b++) last |= byte(i + b) << (8 * b);
  h.Word(last);
  h.v2 ^= 0xff;
  h.Round();
  h.Round();
  h.Round();
  return h.v0 ^ h.v1 ^ h.v2 ^ h.v3;
}

}  // namespace

uint64_t Hash(std::string_view s) { return SipHash<false>(s); }

uint64_t FoldedHash(std::string_view s) { return SipHash<true>(s); }

bool HasCapital(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool FoldedEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace kamvoral::json::detail
