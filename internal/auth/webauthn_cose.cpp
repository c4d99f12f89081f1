/*
 * Turns the integer-keyed CBOR map of a credential public key into an OpenSSL key and checks
 * signatures with such keys. Parsing and verification share one table from algorithm number to key
 * family and digest: FromItem uses it to decide which parameters to read, VerifySignature to pick
 * the digest and padding. Parse only decodes bytes and hands the map to FromItem, and
 * COSEKey::Verify only passes its stored key and algorithm on to VerifySignature, which also
 * accepts keys that were not built here.
 */
#include "internal/auth/webauthn_cose.h"

#include <algorithm>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include "internal/auth/webauthn_cbor.h"

namespace kamvoral::auth::webauthn {

namespace {
// COSE key parameters (RFC 9052, RFC 9053).
constexpr int64_t kKty = 1, kAlg = 3;
// Labels -1 and -2 are reused: curve and x for EC2 and OKP, modulus and exponent for RSA. They can
// be read only once the key type is known.
constexpr int64_t kCrv = -1, kX = -2, kY = -3;  // EC2 and OKP
constexpr int64_t kN = -1, kE = -2;             // RSA
constexpr int64_t kOKP = 1, kEC2 = 2, kRSA = 3;

// RSA has two families because one key type serves both paddings; KeyFits treats them alike,
// VerifySignature does not.
enum class Family { EC, RSAPKCS1, RSAPSS, EdDSA };

struct AlgInfo {
  Family family;
  const EVP_MD* (*md)();  // nullptr for EdDSA, which hashes internally
};

// An algorithm without an entry here is refused both when a key is parsed and when a signature is
// checked. IsSupportedAlgorithm reads the separate list kPublicKeyAlgorithms, so the two must hold
// the same numbers.
std::optional<AlgInfo> Info(int64_t alg) {
  switch (alg) {
    case -7: return AlgInfo{Family::EC, EVP_sha256};
    case -35: return AlgInfo{Family::EC, EVP_sha384};
    case -36: return AlgInfo{Family::EC, EVP_sha512};
    case -257: return AlgInfo{Family::RSAPKCS1, EVP_sha256};
    case -258: return AlgInfo{Family::RSAPKCS1, EVP_sha384};
    case -259: return AlgInfo{Family::RSAPKCS1, EVP_sha512};
    case -37: return AlgInfo{Family::RSAPSS, EVP_sha256};
    case -38: return AlgInfo{Family::RSAPSS, EVP_sha384};
    case -39: return AlgInfo{Family::RSAPSS, EVP_sha512};
    case -8: return AlgInfo{Family::EdDSA, nullptr};
    default: return std::nullopt;
  }
}

struct ParamBuildFree {
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
struct PKeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MDCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BNFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, PKeyCtxFree>;

const unsigned char* U(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Builds a public key of the given OpenSSL type from parameters; refuses keys that fail the
// public-key check (an EC point off its curve).
Result<PKey> FromData(const char* type, OSSL_PARAM_BLD* bld) {
  // The builder refers to the pushed strings and BIGNUMs without copying them and reads them in
  // this call, so callers must keep them alive until FromData is entered.
  std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(bld));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    ERR_clear_error();
    return Fail("cose key: invalid public key");
  }
  // Ownership is taken before the check, so a key that fails it is freed on return.
  PKey key(raw);
  PKeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) {
    ERR_clear_error();
    return Fail("cose key: invalid public key");
  }
  return key;
}

// Each curve admits one algorithm: crv 1 goes with -7 only, so -35 on P-256 is refused. The point
// is written before OpenSSL has judged it, and the caller may use it only when the result is a
// key.
Result<PKey> ECKey(int64_t alg, int64_t crv, const std::string& x, const std::string& y, std::string* point) {
  const char* group = nullptr;
  size_t len = 0;
  int64_t want_alg = 0;
  switch (crv) {
    case 1: group = "P-256", len = 32, want_alg = -7; break;
    case 2: group = "P-384", len = 48, want_alg = -35; break;
    case 3: group = "P-521", len = 66, want_alg = -36; break;
    default: return Fail(fmt::format("cose key: unsupported curve {}", crv));
  }
  if (alg != want_alg) return Fail(fmt::format("cose key: curve {} does not fit algorithm {}", crv, alg));
  // The coordinates are joined without separators, so both must have full length, leading zeros
  // included. P-256 gives 1 + 32 + 32 = 65 bytes; P-521 needs 66 per coordinate, as 65 bytes hold
  // only 520 bits.
  if (x.size() != len || y.size() != len) return Fail("cose key: wrong coordinate length");
  *point = "\x04" + x + y;
  std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point->data(), point->size()) != 1) {
    return Fail("cose key: out of memory");
  }
  return FromData("EC", bld.get());
}

Result<PKey> RSAKey(const std::string& n, const std::string& e) {
  // BN_bin2bn turns an empty string into zero instead of failing, so emptiness is tested first.
  // Both parameters are unsigned and big-endian.
  if (n.empty() || e.empty()) return Fail("cose key: empty RSA parameter");
  std::unique_ptr<BIGNUM, BNFree> bn_n(BN_bin2bn(U(n), static_cast<int>(n.size()), nullptr));
  std::unique_ptr<BIGNUM, BNFree> bn_e(BN_bin2bn(U(e), static_cast<int>(e.size()), nullptr));
  std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> bld(OSSL_PARAM_BLD_new());
  if (!bn_n || !bn_e || !bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) != 1) {
    return Fail("cose key: out of memory");
  }
  return FromData("RSA", bld.get());
}

// Algorithm -8 covers both curves, so the curve alone picks the key type and the length: 32 bytes
// for crv 6, 57 for crv 7.
Result<PKey> OKPKey(int64_t crv, const std::string& x) {
  int type = 0;
  size_t len = 0;
  switch (crv) {
    case 6: type = EVP_PKEY_ED25519, len = 32; break;
    case 7: type = EVP_PKEY_ED448, len = 57; break;
    default: return Fail(fmt::format("cose key: unsupported curve {}", crv));
  }
  if (x.size() != len) return Fail("cose key: wrong public key length");
  EVP_PKEY* raw = EVP_PKEY_new_raw_public_key(type, nullptr, U(x), x.size());
  if (raw == nullptr) {
    ERR_clear_error();
    return Fail("cose key: invalid public key");
  }
  return PKey(raw);
}

// The value of an integer-keyed member that must be a byte string.
Result<std::string> BytesAt(const cbor_item_t* map, int64_t key) {
  // An absent key is a success holding nullptr, which CborBytes then refuses; a missing parameter
  // and one of the wrong type therefore give the same message. A duplicate keeps MapGet's own
  // error.
  auto v = MapGet(map, key);
  if (!v) return tl::unexpected(v.error());
  auto b = CborBytes(*v);
  if (!b) return Fail(fmt::format("cose key: parameter {} is not a byte string", key));
  return b;
}

Result<int64_t> IntAt(const cbor_item_t* map, int64_t key) {
  auto v = MapGet(map, key);
  if (!v) return tl::unexpected(v.error());
  auto i = CborInt(*v);
  if (!i) return Fail(fmt::format("cose key: parameter {} is not an integer", key));
  return i;
}

// FromItem has already matched key type and family for a COSEKey; this check matters for keys
// passed straight to VerifySignature.
bool KeyFits(EVP_PKEY* key, Family f) {
  switch (f) {
    case Family::EC: return EVP_PKEY_is_a(key, "EC") == 1;
    case Family::RSAPKCS1:
    case Family::RSAPSS: return EVP_PKEY_is_a(key, "RSA") == 1;
    case Family::EdDSA: return EVP_PKEY_is_a(key, "ED25519") == 1 || EVP_PKEY_is_a(key, "ED448") == 1;
  }
  return false;
}
}  // namespace

bool IsSupportedAlgorithm(int64_t alg) {
  return std::find(kPublicKeyAlgorithms.begin(), kPublicKeyAlgorithms.end(), alg) != kPublicKeyAlgorithms.end();
}

// Key type and algorithm come first because they decide which other labels are read and how. Their
// errors are passed on unchanged, so a repeated algorithm is reported as "cbor: key 3 appears
// twice".
Result<COSEKey> COSEKey::FromItem(const cbor_item_t* map) {
  if (map == nullptr || !cbor_isa_map(map)) return Fail("cose key: not a map");
  auto kty = IntAt(map, kKty);
  if (!kty) return tl::unexpected(kty.error());
  auto alg = IntAt(map, kAlg);
  if (!alg) return tl::unexpected(alg.error());
  auto info = Info(*alg);
  if (!info) return Fail(fmt::format("unsupported public key algorithm {}", *alg));

  COSEKey out;
  out.alg_ = *alg;
  Result<PKey> key = Fail("cose key: unsupported key type");
  if (*kty == kEC2 && info->family == Family::EC) {
    auto crv = IntAt(map, kCrv);
    auto x = BytesAt(map, kX);
    auto y = BytesAt(map, kY);
    // Missing, mistyped and repeated parameters all end in this one message, unlike those of kty
    // and alg above.
    if (!crv || !x || !y) return Fail("cose key: incomplete EC2 key");
    std::string point;
    key = ECKey(*alg, *crv, *x, *y, &point);
    // Stored only after the key was accepted, so ECPoint never returns a refused point; it stays
    // empty for RSA and OKP keys.
    if (key) out.point_ = std::move(point);
  } else if (*kty == kRSA && (info->family == Family::RSAPKCS1 || info->family == Family::RSAPSS)) {
    auto n = BytesAt(map, kN);
    auto e = BytesAt(map, kE);
    if (!n || !e) return Fail("cose key: incomplete RSA key");
    key = RSAKey(*n, *e);
  } else if (*kty == kOKP && info->family == Family::EdDSA) {
    auto crv = IntAt(map, kCrv);
    auto x = BytesAt(map, kX);
    if (!crv || !x) return Fail("cose key: incomplete OKP key");
    key = OKPKey(*crv, *x);
  } else {
    return Fail(fmt::format("cose key: key type {} does not fit algorithm {}", *kty, *alg));
  }
  if (!key) return tl::unexpected(key.error());
  out.key_ = std::move(*key);
  return out;
}

Result<COSEKey> COSEKey::Parse(std::string_view cbor) {
  // Without a read argument DecodeCBOR fails when bytes follow the map.
  auto item = DecodeCBOR(cbor);
  if (!item) return Wrap("cose key", item.error());
  return FromItem(item->get());
}

Status COSEKey::Verify(std::string_view data, std::string_view sig) const {
  return VerifySignature(key_.get(), alg_, data, sig);
}

Status VerifySignature(EVP_PKEY* key, int64_t alg, std::string_view data, std::string_view sig) {
  auto info = Info(alg);
  if (!info) return Fail(fmt::format("unsupported public key algorithm {}", alg));
  if (key == nullptr || !KeyFits(key, info->family)) {
    return Fail(fmt::format("key does not fit algorithm {}", alg));
  }
  std::unique_ptr<EVP_MD_CTX, MDCtxFree> md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;  // owned by md
  // EdDSA takes a null digest here because it hashes internally.
  bool ok = md && EVP_DigestVerifyInit(md.get(), &pctx, info->md ? info->md() : nullptr, nullptr, key) == 1;
  if (ok && info->family == Family::RSAPKCS1) {
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) == 1;
  } else if (ok && info->family == Family::RSAPSS) {
    // The salt length is fixed to the digest size, 32 bytes for -37, so a PSS signature with
    // another salt length does not verify.
    ok = EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
  }
  // EdDSA supports only this one-shot call, not update and final. It returns 0 or a negative
  // number on failure, so only 1 counts as verified.
  ok = ok && EVP_DigestVerify(md.get(), U(sig), sig.size(), U(data), data.size()) == 1;
  // A refused signature can leave entries in the thread's OpenSSL error queue, where a later,
  // unrelated call could mistake them for its own.
  ERR_clear_error();
  if (!ok) return Fail("signature does not verify");
  return Ok();
}

}  // namespace kamvoral::auth::webauthn
