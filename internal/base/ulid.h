// ULIDs: 26-character, lexicographically time-ordered identifiers for new rows, profiles, tabs
// and subscriptions. 48 bits of milliseconds, 80 bits from the cryptographic random source,
// Crockford base32. Within one millisecond the random part increases so ids stay ordered.
#pragma once

#include <cstdint>
#include <string>

namespace kamvoral {

std::string NewULID();

// Exposed for tests: a ULID of the given time and 80-bit randomness.
std::string EncodeULID(uint64_t millis, const uint8_t random[10]);

// Fills buf with n bytes of cryptographic randomness (OpenSSL); aborts if the source fails.
void RandomBytes(void* buf, size_t n);

}  // namespace kamvoral
