/*
 * Plays the browser and authenticator side of WebAuthn for tests. Register and Assert both parse
 * the server's JSON options, build the client data and the binary authenticator data, and return
 * an answer whose binary parts are base64url text. Assert signs the authenticator data followed by
 * the SHA-256 of the client data; Register hands the same two values to Statement, which builds
 * the attestation. Register also remembers the user handle that Assert later returns, so a test
 * normally registers first. Tweaks to client or authenticator data go in before signing, so the
 * signature still covers them.
 */
#include "internal/auth/webauthn_testing.h"

#include <cstdio>
#include <cstdlib>

#include <cbor.h>
#include <nlohmann/json.hpp>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "internal/auth/session.h"
#include "internal/auth/webauthn_attestation.h"
#include "internal/auth/webauthn_cbor.h"
#include "internal/base/ulid.h"

namespace kamvoral::auth::webauthn::testing {

namespace {
// Unlike assert, this runs in each build type. Callers put calls with side effects inside the
// argument, so it must not be compiled out.
void Must(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "soft authenticator: %s failed\n", what);
  std::abort();
}

// CBOR stores a negative integer v as the unsigned number -1 - v, so -7 is built from 6 and -257
// from 256. The subtraction cannot overflow, even for the smallest int64_t.
cbor_item_t* Int(int64_t v) {
  if (v >= 0) return cbor_build_uint64(static_cast<uint64_t>(v));
  return cbor_build_negint64(static_cast<uint64_t>(-1 - v));
}

// libcbor copies the bytes into the item, so passing a temporary string is fine.
cbor_item_t* Bytes(std::string_view b) {
  return cbor_build_bytestring(reinterpret_cast<cbor_data>(b.data()), b.size());
}

// Takes over the caller's reference to key and value: cbor_move gives it up without freeing and
// the map takes its own. An item still needed afterwards must get an extra reference first, as
// Register does for the statement.
void Add(cbor_item_t* map, cbor_item_t* key, cbor_item_t* value) {
  Must(cbor_map_add(map, cbor_pair{cbor_move(key), cbor_move(value)}), "cbor_map_add");
}

// Filled from the last byte backwards, so 258 gives 00 00 01 02.
std::string BigEndian32(uint32_t v) {
  std::string out(4, '\0');
  for (int i = 3; i >= 0; i--, v >>= 8) out[static_cast<size_t>(i)] = static_cast<char>(v & 0xff);
  return out;
}

// Gives the number as big-endian bytes without leading zeros, so an exponent of 65537 becomes the
// three bytes 01 00 01. OpenSSL allocates the BIGNUM because bn starts as null, hence the BN_free.
std::string BN(const EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  Must(EVP_PKEY_get_bn_param(key, name, &bn) == 1, "get RSA parameter");
  std::string out(static_cast<size_t>(BN_num_bytes(bn)), '\0');
  BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(bn);
  return out;
}

// Throws a nlohmann::json exception when the text is not JSON or has no "publicKey" member; it
// does not go through Must. The member is copied out because doc ends with the function.
nlohmann::json PublicKeyOf(std::string_view options) {
  auto doc = nlohmann::json::parse(options);
  return doc.at("publicKey");
}

std::string B64(std::string_view bytes) { return EncodeBase64URL(bytes); }

std::string Unb64(const std::string& text) {
  auto b = DecodeBase64URL(text);
  Must(b.has_value(), "decode base64url of the options");
  return *b;
}

constexpr const char* kAAGUIDOID = "1.3.6.1.4.1.45724.1.1.4";
constexpr const char* kAppleNonceOID = "1.2.840.113635.100.8.2";

// A self-issued version 3 certificate of key, signed by signer, with the subject names an
// attestation certificate needs, not a CA, and one further extension when oid is given
// (ext_der: the extension's value).
std::string Certificate(EVP_PKEY* key, EVP_PKEY* signer, const char* oid, const std::string& ext_der) {
  X509* x = X509_new();
  // X.509 counts versions from zero, so 2 means version 3, which extensions require.
  Must(x != nullptr && X509_set_version(x, 2) == 1, "certificate version");
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  Must(X509_set_pubkey(x, key) == 1, "certificate key");
  // This pointer belongs to the certificate, so adding entries changes the subject in place and
  // the name must not be freed here.
  X509_NAME* name = X509_get_subject_name(x);
  for (auto [field, value] : {std::pair{"C", "CH"}, std::pair{"O", "Testwerk AG"},
                              std::pair{"OU", "Authenticator Attestation"}, std::pair{"CN", "Testwerk Key"}}) {
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
  }
  // Comes after the loop because the name is copied: entries added later would be missing from the
  // issuer.
  X509_set_issuer_name(x, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:FALSE");
  Must(bc != nullptr && X509_add_ext(x, bc, -1) == 1, "basic constraints");
  // X509_add_ext stores a duplicate, so this one still has to be freed.
  X509_EXTENSION_free(bc);
  if (oid != nullptr) {
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    // ext_der goes in unchanged as the extension's value, so the caller must pass complete DER,
    // including tag and length.
    ASN1_OCTET_STRING_set(data, reinterpret_cast<const unsigned char*>(ext_der.data()), static_cast<int>(ext_der.size()));
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, data);
    Must(ext != nullptr && X509_add_ext(x, ext, -1) == 1, "extension");
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(data);
    ASN1_OBJECT_free(obj);
  }
  // Signing comes last because the signature covers the fields and extensions set above. Ed25519
  // and Ed448 keys need a null digest, since those schemes do their own hashing.
  Must(X509_sign(x, signer, EVP_PKEY_is_a(signer, "EC") || EVP_PKEY_is_a(signer, "RSA") ? EVP_sha256() : nullptr) > 0,
       "certificate signature");
  unsigned char* der = nullptr;
  // With der null, i2d_X509 allocates the buffer itself, and OPENSSL_free has to release it.
  int len = i2d_X509(x, &der);
  Must(len > 0, "certificate encoding");
  std::string out(reinterpret_cast<const char*>(der), static_cast<size_t>(len));
  OPENSSL_free(der);
  X509_free(x);
  return out;
}

// The chain holds just the one certificate. The caller owns the returned array and normally passes
// it straight to Add.
cbor_item_t* Certs(const std::string& der) {
  cbor_item_t* list = cbor_new_definite_array(1);
  Must(cbor_array_push(list, cbor_move(Bytes(der))), "cbor_array_push");
  return list;
}

// An ES256 signature with a key other than the credential's.
std::string SignWith(EVP_PKEY* key, std::string_view data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Must(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1, "sign init");
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  // The first call only asks for an upper bound. An ECDSA signature is DER and varies in length,
  // so the second call sets len to the real size and the string is cut to it.
  Must(EVP_DigestSign(ctx, nullptr, &len, in, data.size()) == 1, "signature length");
  std::string sig(len, '\0');
  Must(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, in, data.size()) == 1, "sign");
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  return sig;
}

// The ordered JSON type keeps the members in the order they are set. The text is hashed byte for
// byte, so callers must send the same string they hashed and not build it again.
std::string ClientData(std::string_view type, std::string_view challenge, std::string_view origin, bool cross) {
  nlohmann::ordered_json cd;
  cd["type"] = type;
  cd["challenge"] = challenge;
  cd["origin"] = origin;
  cd["crossOrigin"] = cross;
  return cd.dump();
}
}  // namespace

std::string CborMap(const std::vector<std::pair<int64_t, CborValue>>& members) {
  // A definite map has room for exactly this many pairs; adding more would make Add abort.
  CborItem map(cbor_new_definite_map(members.size()));
  for (const auto& [k, v] : members) {
    cbor_item_t* value = std::holds_alternative<int64_t>(v) ? Int(std::get<int64_t>(v)) : Bytes(std::get<std::string>(v));
    Add(map.get(), Int(k), value);
  }
  return EncodeCBOR(map.get());
}

SoftAuthenticator::SoftAuthenticator(std::string_view kind) {
  struct Kind {
    std::string_view name;
    int64_t alg;
    const char* type;
    const char* curve;  // nullptr for RSA (2048 bits) and the Edwards curves
  };
  static constexpr Kind kKinds[] = {
      {"ES256", -7, "EC", "P-256"},      {"ES384", -35, "EC", "P-384"},    {"ES512", -36, "EC", "P-521"},
      {"RS256", -257, "RSA", nullptr},   {"RS384", -258, "RSA", nullptr},  {"RS512", -259, "RSA", nullptr},
      {"PS256", -37, "RSA", nullptr},    {"PS384", -38, "RSA", nullptr},   {"PS512", -39, "RSA", nullptr},
      {"Ed25519", -8, "ED25519", nullptr}, {"Ed448", -8, "ED448", nullptr},
  };
  const Kind* found = nullptr;
  for (const Kind& k : kKinds) {
    // The names in the table are distinct, so at most one entry matches. An unknown kind leaves
    // found null and aborts below.
    if (k.name == kind) found = &k;
  }
  Must(found != nullptr, "known key kind");
  alg_ = found->alg;
  EVP_PKEY* k = nullptr;
  if (found->curve != nullptr) {
    k = EVP_PKEY_Q_keygen(nullptr, nullptr, found->type, found->curve);
  } else if (std::string_view(found->type) == "RSA") {
    // EVP_PKEY_Q_keygen is variadic and reads the RSA size as a size_t, so a plain int literal
    // would have the wrong type.
    k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  } else {
    k = EVP_PKEY_Q_keygen(nullptr, nullptr, found->type);
  }
  Must(k != nullptr, "key generation");
  key_.reset(k);
  credential_id_.resize(16);
  RandomBytes(credential_id_.data(), credential_id_.size());
}

// Encodes the public key as a COSE_Key map, where label 1 is the key type, 3 the algorithm and the
// negative labels the key's own parameters. The shape follows the type of the key, because alg_ is
// -8 for both Ed25519 and Ed448.
std::string SoftAuthenticator::COSEPublicKey() const {
  EVP_PKEY* k = key_.get();
  if (EVP_PKEY_is_a(k, "EC")) {
    unsigned char point[200];
    size_t len = 0;
    Must(EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len) == 1, "EC point");
    // The uncompressed point is one format byte, then X and Y of equal length. P-256 gives 65
    // bytes, so n is 32, X starts at 1 and Y at 33; P-521 gives 133 bytes and n is 66.
    size_t n = (len - 1) / 2;
    std::string p(reinterpret_cast<const char*>(point), len);
    int64_t crv = alg_ == -7 ? 1 : alg_ == -35 ? 2 : 3;
    return CborMap({{1, int64_t{2}}, {3, alg_}, {-1, crv}, {-2, p.substr(1, n)}, {-3, p.substr(1 + n, n)}});
  }
  if (EVP_PKEY_is_a(k, "RSA")) {
    return CborMap({{1, int64_t{3}}, {3, alg_}, {-1, BN(k, OSSL_PKEY_PARAM_RSA_N)}, {-2, BN(k, OSSL_PKEY_PARAM_RSA_E)}});
  }
  unsigned char raw[64];
  size_t len = sizeof raw;
  Must(EVP_PKEY_get_raw_public_key(k, raw, &len) == 1, "raw public key");
  int64_t crv = EVP_PKEY_is_a(k, "ED448") ? 7 : 6;
  return CborMap({{1, int64_t{1}}, {3, alg_}, {-1, crv}, {-2, std::string(reinterpret_cast<const char*>(raw), len)}});
}

// Picks the digest from alg_, so the same kind of RSA key serves the RS and PS families and
// differs only in digest and padding.
std::string SoftAuthenticator::Sign(std::string_view data) const {
  const EVP_MD* md = nullptr;
  switch (alg_) {
    case -7: case -257: case -37: md = EVP_sha256(); break;
    case -35: case -258: case -38: md = EVP_sha384(); break;
    case -36: case -259: case -39: md = EVP_sha512(); break;
    default: break;  // EdDSA hashes by itself
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  Must(EVP_DigestSignInit(ctx, &pctx, md, nullptr, key_.get()) == 1, "sign init");
  // The padding can only be set once EVP_DigestSignInit has filled in pctx. That context belongs
  // to ctx and is freed with it. The salt is as long as the digest, 32 bytes for -37.
  if (alg_ == -37 || alg_ == -38 || alg_ == -39) {
    Must(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) == 1 &&
             EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1,
         "PSS padding");
  }
  size_t len = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  Must(EVP_DigestSign(ctx, nullptr, &len, in, data.size()) == 1, "signature length");
  std::string sig(len, '\0');
  // Signs in a single call, as the Edwards curves require; they do not take data piece by piece.
  Must(EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, in, data.size()) == 1, "sign");
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  return sig;
}

CborItem SoftAuthenticator::Statement(const Tweaks& t, const std::string& auth, const std::string& client_hash) const {
  // Flips the lowest bit of the middle byte and keeps the length. A 32-byte nonce changes in byte
  // 16, so the DER around it still parses.
  auto spoil = [&](std::string sig) {
    if (t.bad_signature) sig[sig.size() / 2] ^= 1;
    return sig;
  };
  // Three is the capacity, enough for alg, sig and x5c. Formats that match no branch, "none" among
  // them, leave the map empty.
  CborItem stmt(cbor_new_definite_map(3));
  if (t.format == "packed") {
    Add(stmt.get(), cbor_build_string("alg"), Int(alg_));
    Add(stmt.get(), cbor_build_string("sig"), Bytes(spoil(Sign(auth + client_hash))));
  } else if (t.format == "packed-x5c") {
    // An attestation key of the authenticator's maker, with its certificate.
    PKey att(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    // The extension value is a DER OCTET STRING: tag 04, length 10 hex, then 16 bytes. These must
    // equal the AAGUID bytes that Register writes into the authenticator data.
    std::string aaguid_ext = std::string("\x04\x10", 2) + std::string(16, '\0');
    std::string cert = Certificate(att.get(), att.get(), kAAGUIDOID, aaguid_ext);
    Add(stmt.get(), cbor_build_string("alg"), Int(-7));
    Add(stmt.get(), cbor_build_string("sig"), Bytes(spoil(SignWith(att.get(), auth + client_hash))));
    Add(stmt.get(), cbor_build_string("x5c"), Certs(cert));
  } else if (t.format == "fido-u2f") {
    PKey att(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    // Reading back the encoded COSE key yields the EC point that the U2F message needs. Kinds
    // without such a point, such as RSA, abort at the next check.
    auto key = COSEKey::Parse(COSEPublicKey());
    Must(key && key->ECPoint().has_value(), "U2F needs an EC2 credential key");
    // U2F signs its own layout, not the authenticator data: a zero byte, the rp id hash, the
    // client data hash, the credential id and the public point. The hash is the first 32 bytes of
    // auth, and with a 16-byte id the point starts at offset 81.
    std::string data = std::string(1, '\0') + auth.substr(0, 32) + client_hash + credential_id_ + *key->ECPoint();
    Add(stmt.get(), cbor_build_string("sig"), Bytes(spoil(SignWith(att.get(), data))));
    Add(stmt.get(), cbor_build_string("x5c"), Certs(Certificate(att.get(), att.get(), nullptr, "")));
  } else if (t.format == "apple") {
    // The certificate holds the credential's own key and the nonce of this registration.
    std::string nonce = spoil(SHA256(auth + client_hash));
    // Each DER length covers what follows it: the nonce is 32 bytes (20 hex), the tagged element
    // holds 34 (22 hex) and the outer sequence 36 (24 hex). A nonce of another size would need new
    // prefix bytes.
    std::string ext = std::string("\x30\x24\xa1\x22\x04\x20", 6) + nonce;
    Add(stmt.get(), cbor_build_string("x5c"), Certs(Certificate(key_.get(), key_.get(), kAppleNonceOID, ext)));
  }
  return stmt;
}

std::string SoftAuthenticator::Register(std::string_view options, std::string_view origin, const Tweaks& t) {
  nlohmann::json pk = PublicKeyOf(options);
  // Kept for Assert, which returns it as the user handle unless a tweak replaces it.
  user_handle_ = Unb64(pk.at("user").at("id").get<std::string>());
  std::string rp_id = t.rp_id.empty() ? pk.at("rp").at("id").get<std::string>() : t.rp_id;
  // The challenge stays base64url text and is never decoded, so the client data repeats exactly
  // what the options held.
  std::string challenge = t.challenge.empty() ? pk.at("challenge").get<std::string>() : t.challenge;
  std::string client_data =
      ClientData(t.type.empty() ? "webauthn.create" : t.type, challenge, t.origin.empty() ? origin : t.origin,
                 t.cross_origin);

  // Authenticator data has no separators, so the order of the appends is the format: hash at 0,
  // flags at 32, counter at 33, AAGUID at 37, id length at 53, id at 55 and, after a 16-byte id,
  // the COSE key at 71.
  std::string auth = SHA256(rp_id);
  // The attested-credential bit is added even to flags given by the test, because the credential
  // data always follows here.
  auth += static_cast<char>(t.flags.value_or(kFlagUserPresent | kFlagUserVerified) | kFlagAttestedCredential);
  auth += BigEndian32(t.sign_count.value_or(counter));
  auth += std::string(16, '\0');  // AAGUID: the model is not told
  // The id length is two big-endian bytes, so 16 is written as 00 10.
  auth += static_cast<char>(credential_id_.size() >> 8);
  auth += static_cast<char>(credential_id_.size() & 0xff);
  auth += credential_id_;
  auth += COSEPublicKey();

  // Needs the finished auth, since the statement signs or hashes the whole of it.
  CborItem stmt = Statement(t, auth, SHA256(client_data));
  // "packed-x5c" is a name for Tweaks only; the answer calls both variants "packed".
  std::string fmt = t.format == "packed-x5c" ? "packed" : t.format;
  CborItem obj(cbor_new_definite_map(3));
  Add(obj.get(), cbor_build_string("fmt"), cbor_build_stringn(fmt.data(), fmt.size()));
  // Add consumes one reference while stmt releases its own at the end of the function, so a second
  // one is needed to avoid a double release.
  Add(obj.get(), cbor_build_string("attStmt"), cbor_incref(stmt.get()));
  Add(obj.get(), cbor_build_string("authData"), Bytes(auth));

  // A tweaked id changes only the id and rawId of the answer; the authenticator data above still
  // carries the real one.
  std::string id = B64(t.credential_id.value_or(credential_id_));
  nlohmann::ordered_json answer;
  answer["id"] = id;
  answer["rawId"] = id;
  answer["type"] = "public-key";
  answer["response"] = {{"clientDataJSON", B64(client_data)},
                        {"attestationObject", B64(EncodeCBOR(obj.get()))},
                        {"transports", {"internal", "hybrid"}}};
  answer["authenticatorAttachment"] = "platform";
  answer["clientExtensionResults"] = nlohmann::json::object();
  return answer.dump();
}

std::string SoftAuthenticator::Assert(std::string_view options, std::string_view origin, const Tweaks& t) {
  nlohmann::json pk = PublicKeyOf(options);
  // Raised before it is used, so the first assertion after the default 0 reports 1. It also moves
  // when sign_count overrides the reported value.
  counter++;
  std::string rp_id = t.rp_id.empty() ? pk.at("rpId").get<std::string>() : t.rp_id;
  std::string challenge = t.challenge.empty() ? pk.at("challenge").get<std::string>() : t.challenge;
  std::string client_data = ClientData(t.type.empty() ? "webauthn.get" : t.type, challenge,
                                       t.origin.empty() ? origin : t.origin, t.cross_origin);
  // No credential data follows in an assertion, so this ends up as 37 bytes: hash, flags and
  // counter.
  std::string auth = SHA256(rp_id);
  auth += static_cast<char>(t.flags.value_or(kFlagUserPresent | kFlagUserVerified));
  auth += BigEndian32(t.sign_count.value_or(counter));
  std::string sig = Sign(auth + SHA256(client_data));
  // Done after signing, so the data stays intact and only verification of the signature is
  // affected.
  if (t.bad_signature) sig[sig.size() / 2] ^= 1;

  std::string id = B64(t.credential_id.value_or(credential_id_));
  nlohmann::ordered_json answer;
  answer["id"] = id;
  answer["rawId"] = id;
  answer["type"] = "public-key";
  answer["response"] = {{"clientDataJSON", B64(client_data)},
                        {"authenticatorData", B64(auth)},
                        {"signature", B64(sig)},
                        {"userHandle", B64(t.user_handle.value_or(user_handle_))}};
  answer["authenticatorAttachment"] = "platform";
  answer["clientExtensionResults"] = nlohmann::json::object();
  return answer.dump();
}

}  // namespace kamvoral::auth::webauthn::testing
