// Authenticator data: the fixed head, the attested credential with its COSE key, and the
// extension map.
#include "internal/auth/webauthn_attestation.h"
#include "tests/fuzz/input.h"

using namespace kamvoral::auth::webauthn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = kamvoral::fuzz::Text(data, size);
  auto ad = ParseAuthData(raw);
  if (!ad) return 0;
  KV_FUZZ_CHECK(ad->RPIDHash.size() == 32);
  KV_FUZZ_CHECK(ad->HasAttestedCredential == ((static_cast<uint8_t>(raw[32]) & kFlagAttestedCredential) != 0));
  KV_FUZZ_CHECK(ad->CredentialID.size() + ad->PublicKey.size() + ad->Extensions.size() + 37 <= raw.size());
  if (ad->HasAttestedCredential) {
    KV_FUZZ_CHECK(ad->AAGUID.size() == 16);
    (void)COSEKey::Parse(ad->PublicKey);
  }
  return 0;
}
