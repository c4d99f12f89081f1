#include "internal/auth/webauthn_cbor.h"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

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

// Walks the heads of the first item without building it. libcbor allocates an array or map of
// the declared size before it reads the members, so a head of a few bytes that declares 2^29
// members would cost gigabytes; a declared size that the remaining bytes cannot hold is refused
// here. Returns the position of the offending head, or nullopt when every size fits.
std::optional<size_t> OversizedHead(std::string_view bytes) {
  struct Open {
    uint64_t left;  // items still to come; kUntilBreak for an indefinite container
  };
  constexpr uint64_t kUntilBreak = std::numeric_limits<uint64_t>::max();
  std::vector<Open> open;
  size_t pos = 0;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  // One item started: count it against its container and close every container it completes.
  const auto counted = [&] {
    while (!open.empty() && open.back().left != kUntilBreak && --open.back().left == 0) open.pop_back();
  };
  do {
    if (pos >= bytes.size()) return std::nullopt;  // truncated: libcbor reports it
    const size_t head = pos;
    const uint8_t b = byte(pos++);
    const uint8_t major = b >> 5, info = b & 0x1f;
    if (b == 0xff) {  // break: ends the innermost indefinite container
      if (open.empty() || open.back().left != kUntilBreak) return std::nullopt;
      open.pop_back();
      counted();
      continue;
    }
    uint64_t arg = info;
    if (info >= 24 && info <= 27) {
      const size_t n = size_t{1} << (info - 24);
      if (bytes.size() - pos < n) return std::nullopt;
      arg = 0;
      for (size_t i = 0; i < n; i++) arg = (arg << 8) | byte(pos++);
    } else if (info >= 28 && info <= 30) {
      return std::nullopt;  // reserved: libcbor refuses it
    }
    const uint64_t rest = bytes.size() - pos;
    const bool indefinite = info == 31;
    switch (major) {
      case 2:
      case 3:  // byte and text strings: the bytes follow, or chunks until a break
        if (indefinite) {
          open.push_back({kUntilBreak});
          continue;
        }
        if (arg > rest) return head;
        pos += arg;
        break;
      case 4:
      case 5: {  // arrays and maps: every member takes at least one byte
        if (indefinite) {
          open.push_back({kUntilBreak});
          continue;
        }
        const uint64_t members = major == 5 ? (arg > rest / 2 ? kUntilBreak : arg * 2) : arg;
        if (members > rest) return head;
        if (members > 0) {
          open.push_back({members});
          continue;
        }
        break;
      }
      case 6:  // a tag: its item follows
        open.push_back({1});
        continue;
      default:  // integers and simple values
        break;
    }
    counted();
  } while (!open.empty());
  return std::nullopt;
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
  if (auto at = OversizedHead(bytes)) return Fail(fmt::format("cbor: size beyond the data at byte {}", *at));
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
