#include "internal/auth/webauthn_cbor.h"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace kamvoral::auth::webauthn {

namespace {
cbor_data Data(std::string_view bytes) { return reinterpret_cast<cbor_data>(bytes.data()); }

// Whether a map key is the integer key.
bool IsIntKey(const cbor_item_t* k, int64_t key) {
  auto v = CborInt(k);
  return v && *v == key;
}

bool IsTextKey(const cbor_item_t* k, std::string_view key) {
  if (!cbor_isa_string(k) || !cbor_string_is_definite(k)) return false;
  size_t n = cbor_string_length(k);
  if (n == 0) return key.empty();
  return std::string_view(reinterpret_cast<const char*>(cbor_string_handle(k)), n) == key;
}

template <class Match>
Result<const cbor_item_t*> Find(const cbor_item_t* map, Match match, std::string_view what) {
  if (map == nullptr || !cbor_isa_map(map) || !cbor_map_is_definite(map)) return Fail("cbor: not a map");
  const cbor_pair* pairs = cbor_map_handle(map);
  const cbor_item_t* found = nullptr;
  for (size_t i = 0; i < cbor_map_size(map); i++) {
    if (!match(pairs[i].key)) continue;
    if (found != nullptr) return Fail(fmt::format("cbor: key {} appears twice", what));
    found = pairs[i].value;
  }
  return found;
}
}  // namespace

Result<CborItem> DecodeCBOR(std::string_view bytes, size_t* read) {
  if (bytes.empty()) return Fail("cbor: no data");
  cbor_load_result res{};
  CborItem item(cbor_load(Data(bytes), bytes.size(), &res));
  if (!item || res.error.code != CBOR_ERR_NONE) {
    return Fail(fmt::format("cbor: malformed at byte {}", res.error.position));
  }
  if (read != nullptr) {
    *read = res.read;
  } else if (res.read != bytes.size()) {
    return Fail(fmt::format("cbor: {} bytes after the item", bytes.size() - res.read));
  }
  return item;
}

Result<const cbor_item_t*> MapGet(const cbor_item_t* map, int64_t key) {
  return Find(map, [key](const cbor_item_t* k) { return IsIntKey(k, key); }, std::to_string(key));
}

Result<const cbor_item_t*> MapGet(const cbor_item_t* map, std::string_view key) {
  return Find(map, [key](const cbor_item_t* k) { return IsTextKey(k, key); }, fmt::format("\"{}\"", key));
}

Result<int64_t> CborInt(const cbor_item_t* item) {
  if (item == nullptr) return Fail("cbor: missing integer");
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (cbor_isa_uint(item)) {
    uint64_t v = cbor_get_int(item);
    if (v > kMax) return Fail("cbor: integer out of range");
    return static_cast<int64_t>(v);
  }
  if (cbor_isa_negint(item)) {
    uint64_t v = cbor_get_int(item);  // the value is -1 - v
    if (v > kMax) return Fail("cbor: integer out of range");
    return -1 - static_cast<int64_t>(v);
  }
  return Fail("cbor: not an integer");
}

Result<std::string> CborBytes(const cbor_item_t* item) {
  if (item == nullptr) return Fail("cbor: missing byte string");
  if (!cbor_isa_bytestring(item) || !cbor_bytestring_is_definite(item)) return Fail("cbor: not a byte string");
  size_t n = cbor_bytestring_length(item);
  if (n == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(cbor_bytestring_handle(item)), n);
}

Result<std::string> CborText(const cbor_item_t* item) {
  if (item == nullptr) return Fail("cbor: missing text");
  if (!cbor_isa_string(item) || !cbor_string_is_definite(item)) return Fail("cbor: not a text string");
  size_t n = cbor_string_length(item);
  if (n == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(cbor_string_handle(item)), n);
}

std::string EncodeCBOR(const cbor_item_t* item) {
  unsigned char* buf = nullptr;
  size_t cap = 0;
  size_t n = cbor_serialize_alloc(item, &buf, &cap);
  std::string out(reinterpret_cast<const char*>(buf), n);
  std::free(buf);
  return out;
}

}  // namespace kamvoral::auth::webauthn
