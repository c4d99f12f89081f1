// COSE public keys of passkeys and the signatures made with them, verified with OpenSSL.
// Supported: ES256, ES384, ES512 (ECDSA on P-256, P-384, P-521 with a DER signature), RS256,
// RS384, RS512 (RSASSA-PKCS1-v1_5), PS256, PS384, PS512 (RSASSA-PSS, salt as long as the digest)
// and EdDSA (Ed25519 and Ed448).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <cbor.h>
#include <openssl/evp.h>

#include "internal/base/result.h"

namespace kamvoral::auth::webauthn {

// The public-key algorithms offered at registration, in the order of preference.
inline constexpr std::array<int64_t, 10> kPublicKeyAlgorithms = {-7, -35, -36, -257, -258, -259,
                                                                  -37, -38, -39, -8};

struct PKeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;

// A credential public key as the authenticator data carries it.
class COSEKey {
 public:
  // The key of a COSE_Key map. Refuses unknown key types, curves and algorithms, a key type that
  // does not fit the algorithm, and points that are not on their curve.
  static Result<COSEKey> FromItem(const cbor_item_t* map);
  // The same from the CBOR bytes of the map, which must hold nothing else.
  static Result<COSEKey> Parse(std::string_view cbor);

  int64_t Algorithm() const { return alg_; }
  EVP_PKEY* Key() const { return key_.get(); }
  // The uncompressed point 0x04 || x || y of an EC2 key; absent for other key types.
  const std::optional<std::string>& ECPoint() const { return point_; }

  // Ok when sig is a signature of data under this key with its algorithm;
  // "signature does not verify" otherwise.
  Status Verify(std::string_view data, std::string_view sig) const;

 private:
  int64_t alg_ = 0;
  PKey key_;
  std::optional<std::string> point_;
};

// Verifies a signature made with algorithm alg under any OpenSSL public key (an attestation
// certificate's key); fails when the key's type does not fit the algorithm.
Status VerifySignature(EVP_PKEY* key, int64_t alg, std::string_view data, std::string_view sig);

// Whether alg is one of kPublicKeyAlgorithms.
bool IsSupportedAlgorithm(int64_t alg);

}  // namespace kamvoral::auth::webauthn
