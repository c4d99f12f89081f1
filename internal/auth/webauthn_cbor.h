// Reading the CBOR that authenticators write (attestation objects, COSE keys, extension maps),
// on libcbor. Only definite-length items are accepted, as CTAP2's canonical form requires, and a
// map that holds a key twice is refused when that key is looked up.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <cbor.h>

#include "internal/base/result.h"

namespace kamvoral::auth::webauthn {

struct CborFree {
  void operator()(cbor_item_t* item) const {
    if (item != nullptr) cbor_decref(&item);
  }
};
using CborItem = std::unique_ptr<cbor_item_t, CborFree>;

// Decodes the first item of bytes. With read, the number of bytes it took is stored there and
// bytes may continue after it; without, the item must fill bytes exactly.
Result<CborItem> DecodeCBOR(std::string_view bytes, size_t* read = nullptr);

// The value of a map member, or nullptr when the map has no such key. Fails when item is not a
// map, or holds the key more than once.
Result<const cbor_item_t*> MapGet(const cbor_item_t* map, int64_t key);
Result<const cbor_item_t*> MapGet(const cbor_item_t* map, std::string_view key);

// Typed readers; they fail when the item is of another type or of indefinite length.
Result<int64_t> CborInt(const cbor_item_t* item);
Result<std::string> CborBytes(const cbor_item_t* item);
Result<std::string> CborText(const cbor_item_t* item);

// Serialises an item (for the test authenticator and for re-encoding a map).
std::string EncodeCBOR(const cbor_item_t* item);

}  // namespace kamvoral::auth::webauthn
