// The CBOR of authenticators: any item, the members of a map by integer and text key, the typed
// readers, and a COSE public key.
#include "internal/auth/webauthn_cbor.h"
#include "internal/auth/webauthn_cose.h"
#include "tests/fuzz/input.h"

using namespace kamvoral::auth::webauthn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kamvoral::fuzz::Text(data, size);
  size_t read = 0;
  auto item = DecodeCBOR(bytes, &read);
  if (item) {
    KV_FUZZ_CHECK(read > 0 && read <= bytes.size());
    const cbor_item_t* it = item->get();
    (void)CborInt(it);
    (void)CborBytes(it);
    (void)CborText(it);
    for (int64_t key : {1, 3, -1, -2, -3}) {
      if (auto v = MapGet(it, key); v && *v) {
        (void)CborInt(*v);
        (void)CborBytes(*v);
      }
    }
    for (std::string_view key : {"fmt", "attStmt", "authData"}) {
      if (auto v = MapGet(it, key); v && *v) (void)CborText(*v);
    }
    (void)COSEKey::FromItem(it);
  }
  (void)DecodeCBOR(bytes);
  (void)COSEKey::Parse(bytes);
  return 0;
}
