/*
 * Decodes authenticator data and verifies the attestation statement that comes with a new
 * credential. ParseAuthData cuts the binary record into fields and runs for both registration and
 * login. VerifyAttestation runs at registration only, on the parsed record, the credential's key
 * and the client data hash, and picks a checker by format name. The checkers share the helpers for
 * certificates, extensions and DER, and each returns the attestation type as text or an error
 * naming the failed check.
 */
#include "internal/auth/webauthn_attestation.h"

#include <memory>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "internal/auth/webauthn_cbor.h"

namespace kamvoral::auth::webauthn {

namespace {
// The length field has two bytes and could claim up to 65535, so ParseAuthData applies this lower
// limit of the WebAuthn standard.
constexpr size_t kMaxCredentialIDLength = 1023;
// Certificate extensions: the authenticator model of a packed attestation certificate, and the
// nonce of an Apple anonymous attestation certificate.
constexpr const char* kAAGUIDExtension = "1.3.6.1.4.1.45724.1.1.4";
// Both ids are in dotted form because Extension has OpenSSL read them as numbers, not as
// registered names.
constexpr const char* kAppleNonceExtension = "1.2.840.113635.100.8.2";

// Lets unique_ptr release OpenSSL objects on every return path, including the early error returns.
struct X509Free {
  void operator()(X509* c) const { X509_free(c); }
};
using Cert = std::unique_ptr<X509, X509Free>;
struct ObjFree {
  void operator()(ASN1_OBJECT* o) const { ASN1_OBJECT_free(o); }
};

bool Equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// One DER element at in[pos]: its tag and its content; pos moves past it.
bool ReadDER(std::string_view in, size_t& pos, uint8_t& tag, std::string_view& content) {
  // Tag and first length byte must both be there. On failure pos may already have moved, so
  // callers must give up on the input; on success content is a view into in and lives no longer
  // than it.
  if (pos + 2 > in.size()) return false;
  tag = static_cast<uint8_t>(in[pos++]);
  size_t len = static_cast<uint8_t>(in[pos++]);
  // With the high bit set, the low seven bits count the length bytes that follow: 82 01 00 means
  // two bytes, giving 256. Zero would be the indefinite form, which DER forbids, and the cap of
  // four keeps the shift within size_t.
  if (len & 0x80) {
    size_t n = len & 0x7f;
    if (n == 0 || n > 4 || pos + n > in.size()) return false;
    len = 0;
    for (size_t i = 0; i < n; i++) len = (len << 8) | static_cast<uint8_t>(in[pos++]);
  }
  // Written as a subtraction because pos never exceeds in.size() here, whereas pos + len could
  // wrap for a huge length.
  if (len > in.size() - pos) return false;
  content = in.substr(pos, len);
  pos += len;
  return true;
}

// The DER content of a certificate extension, absent when the certificate lacks it.
Result<std::optional<std::string>> Extension(X509* cert, const char* oid, bool may_be_critical) {
  // The argument 1 accepts only the numeric dotted form.
  std::unique_ptr<ASN1_OBJECT, ObjFree> obj(OBJ_txt2obj(oid, 1));
  if (!obj) return Fail("attestation: bad extension id");
  int idx = X509_get_ext_by_OBJ(cert, obj.get(), -1);
  if (idx < 0) return std::optional<std::string>();
  X509_EXTENSION* ext = X509_get_ext(cert, idx);
  if (!may_be_critical && X509_EXTENSION_get_critical(ext)) {
    return Fail(fmt::format("attestation: extension {} must not be critical", oid));
  }
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
  // Copied out, so the result does not depend on the certificate's lifetime. These are the bytes
  // inside the extension's outer octet string; a value may have further DER wrapping of its own.
  return std::optional<std::string>(
      std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data)));
}

// The certificates of an "x5c" member, leaf first; at least one.
Result<std::vector<Cert>> Certificates(const cbor_item_t* stmt) {
  auto x5c = MapGet(stmt, "x5c");
  if (!x5c) return tl::unexpected(x5c.error());
  if (*x5c == nullptr || !cbor_isa_array(*x5c) || !cbor_array_is_definite(*x5c) || cbor_array_size(*x5c) == 0) {
    return Fail("attestation: x5c is not a list of certificates");
  }
  std::vector<Cert> out;
  for (size_t i = 0; i < cbor_array_size(*x5c); i++) {
    auto der = CborBytes(cbor_array_handle(*x5c)[i]);
    if (!der) return Fail("attestation: x5c holds something other than a certificate");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
    Cert c(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
    // d2i_X509 moves p past what it read, so p short of the end means trailing bytes, which are
    // refused. The error queue is cleared because OpenSSL keeps it per thread and later calls
    // could find the stale entry.
    if (!c || p != reinterpret_cast<const unsigned char*>(der->data()) + der->size()) {
      ERR_clear_error();
      return Fail("attestation: malformed certificate");
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Takes the first entry of that kind as raw string bytes, without converting the encoding. An
// absent entry and an empty one both give "", which the caller treats as missing.
std::string NameEntry(X509_NAME* name, int nid) {
  int idx = X509_NAME_get_index_by_NID(name, nid, -1);
  if (idx < 0) return "";
  const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
}

// The requirements of a packed attestation certificate: version 3; a subject with country,
// organisation, the unit "Authenticator Attestation" and a common name; not a CA; and when it
// names an authenticator model, the model of the authenticator data.
Status CheckPackedCertificate(X509* cert, std::string_view aaguid) {
  // X.509 versions count from zero, so 2 stands for version 3.
  if (X509_get_version(cert) != 2) return Fail("attestation: certificate is not version 3");
  X509_NAME* subject = X509_get_subject_name(cert);
  if (NameEntry(subject, NID_countryName).empty() || NameEntry(subject, NID_organizationName).empty() ||
      NameEntry(subject, NID_commonName).empty() ||
      NameEntry(subject, NID_organizationalUnitName) != "Authenticator Attestation") {
    return Fail("attestation: certificate subject lacks the required names");
  }
  if (X509_get_extension_flags(cert) & EXFLAG_CA) return Fail("attestation: certificate is a CA");
  auto ext = Extension(cert, kAAGUIDExtension, false);
  if (!ext) return tl::unexpected(ext.error());
  if (*ext) {
    size_t pos = 0;
    uint8_t tag = 0;
    std::string_view inner;
    // The value is itself an octet string: 04 10 followed by the 16 bytes of the model, 18 in all.
    // Comparing pos with the size refuses anything after it.
    if (!ReadDER(**ext, pos, tag, inner) || tag != 0x04 || pos != (*ext)->size() || !Equal(inner, aaguid)) {
      return Fail("attestation: certificate names another authenticator model");
    }
  }
  return Ok();
}

Result<int64_t> AlgOf(const cbor_item_t* stmt) {
  auto alg = MapGet(stmt, "alg");
  if (!alg) return tl::unexpected(alg.error());
  auto v = CborInt(*alg);
  if (!v) return Fail("attestation: alg missing");
  return v;
}

Result<std::string> SigOf(const cbor_item_t* stmt) {
  auto sig = MapGet(stmt, "sig");
  if (!sig) return tl::unexpected(sig.error());
  auto v = CborBytes(*sig);
  if (!v) return Fail("attestation: sig missing");
  return v;
}

// The presence of x5c decides the path: without it the credential's own key must have signed, with
// it the leaf certificate's key. In both cases the signed bytes are the authenticator data
// followed by the client data hash.
Result<std::string> Packed(const AttestationInput& in) {
  auto alg = AlgOf(in.statement);
  if (!alg) return tl::unexpected(alg.error());
  auto sig = SigOf(in.statement);
  if (!sig) return tl::unexpected(sig.error());
  std::string signed_data = std::string(in.auth_data) + std::string(in.client_data_hash);
  auto x5c = MapGet(in.statement, "x5c");
  if (!x5c) return tl::unexpected(x5c.error());
  if (*x5c == nullptr) {
    // Self attestation is assumed only if the lookup succeeds and finds no ecdaaKeyId; a failed
    // lookup is refused as well.
    if (auto ecdaa = MapGet(in.statement, "ecdaaKeyId"); !ecdaa || *ecdaa != nullptr) {
      return Fail("attestation: ECDAA is not supported");
    }
    // Self attestation: signed with the credential's own key.
    if (*alg != in.key->Algorithm()) return Fail("attestation: alg differs from the credential's algorithm");
    if (auto st = in.key->Verify(signed_data, *sig); !st) return Wrap("attestation", st.error());
    return std::string("self");
  }
  auto certs = Certificates(in.statement);
  if (!certs) return tl::unexpected(certs.error());
  // Borrowed from certs, as is the key X509_get0_pubkey returns, so neither may be freed here or
  // used after certs is gone.
  X509* leaf = certs->front().get();
  if (auto st = VerifySignature(X509_get0_pubkey(leaf), *alg, signed_data, *sig); !st) {
    return Wrap("attestation", st.error());
  }
  if (auto st = CheckPackedCertificate(leaf, in.parsed->AAGUID); !st) return tl::unexpected(st.error());
  return std::string("basic");
}

// The format has no algorithm to choose, so the statement's alg is not read: both the certificate
// key and the credential key must be on P-256, and the signature is checked as ES256 (-7).
Result<std::string> FidoU2F(const AttestationInput& in) {
  auto sig = SigOf(in.statement);
  if (!sig) return tl::unexpected(sig.error());
  auto certs = Certificates(in.statement);
  if (!certs) return tl::unexpected(certs.error());
  if (certs->size() != 1) return Fail("attestation: fido-u2f takes exactly one certificate");
  EVP_PKEY* cert_key = X509_get0_pubkey(certs->front().get());
  if (cert_key == nullptr || EVP_PKEY_is_a(cert_key, "EC") != 1) {
    return Fail("attestation: fido-u2f certificate key is not on P-256");
  }
  char group[32] = {};
  size_t glen = 0;
  // The same curve goes by two names, OpenSSL's prime256v1 and NIST's P-256, so either is
  // accepted.
  if (EVP_PKEY_get_group_name(cert_key, group, sizeof group, &glen) != 1 ||
      (std::string_view(group) != "prime256v1" && std::string_view(group) != "P-256")) {
    return Fail("attestation: fido-u2f certificate key is not on P-256");
  }
  // An uncompressed P-256 point is one marker byte and two 32-byte coordinates, hence 65.
  if (in.key->Algorithm() != -7 || !in.key->ECPoint() || in.key->ECPoint()->size() != 65) {
    return Fail("attestation: fido-u2f credential key is not an ES256 key");
  }
  std::string data;
  // Appended as a character, since a string literal "\0" would add nothing. The message is this
  // zero byte, two 32-byte hashes, the credential id and the 65-byte point, so a 64-byte id makes
  // 194 bytes. The order is fixed by the format.
  data += '\0';
  data += in.parsed->RPIDHash;
  data += in.client_data_hash;
  data += in.parsed->CredentialID;
  data += *in.key->ECPoint();
  if (auto st = VerifySignature(cert_key, -7, data, *sig); !st) return Wrap("attestation", st.error());
  return std::string("basic");
}

// This format carries no separate signature to check. The certificate is tied to the ceremony by
// its nonce, which must be the hash of authenticator data and client data hash, and to the
// credential by holding the same public key.
Result<std::string> Apple(const AttestationInput& in) {
  auto certs = Certificates(in.statement);
  if (!certs) return tl::unexpected(certs.error());
  X509* leaf = certs->front().get();
  auto ext = Extension(leaf, kAppleNonceExtension, true);
  if (!ext) return tl::unexpected(ext.error());
  if (!*ext) return Fail("attestation: certificate carries no nonce");
  // SEQUENCE { [1] { OCTET STRING nonce } }
  std::string_view seq, tagged, nonce;
  size_t p1 = 0, p2 = 0, p3 = 0;
  uint8_t t1 = 0, t2 = 0, t3 = 0;
  // Each level is read from the content of the one before, and && stops at the first that fails.
  // With a 32-byte nonce the bytes run 30 24, A1 22, 04 20 and then the nonce.
  bool ok = ReadDER(**ext, p1, t1, seq) && t1 == 0x30 && ReadDER(seq, p2, t2, tagged) && t2 == 0xA1 &&
            ReadDER(tagged, p3, t3, nonce) && t3 == 0x04;
  std::string want = SHA256(std::string(in.auth_data) + std::string(in.client_data_hash));
  if (!ok || !Equal(nonce, want)) return Fail("attestation: nonce does not match");
  // EVP_PKEY_eq returns 0 or a negative value for keys that differ or cannot be compared, so only
  // 1 counts as a match.
  if (EVP_PKEY_eq(X509_get0_pubkey(leaf), in.key->Key()) != 1) {
    ERR_clear_error();
    return Fail("attestation: certificate key is not the credential's key");
  }
  return std::string("anonca");
}
}  // namespace

// Returns the 32 raw bytes, not hex text, ready to be compared or appended to signed data. The
// leading :: below selects OpenSSL's function, as the plain name would find this one.
std::string SHA256(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  ::SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

Result<AuthData> ParseAuthData(std::string_view raw) {
  // The fixed part is a 32-byte hash, one flag byte and a 4-byte counter: 37 bytes. With neither
  // optional section flagged, the input must be exactly that long.
  if (raw.size() < 37) return Fail("authenticator data: too short");
  AuthData d;
  d.RPIDHash = std::string(raw.substr(0, 32));
  d.Flags = CredentialFlags::FromByte(static_cast<uint8_t>(raw[32]));
  // Big-endian: 00 00 01 02 gives 258.
  for (size_t i = 33; i < 37; i++) d.SignCount = (d.SignCount << 8) | static_cast<uint8_t>(raw[i]);
  size_t pos = 37;
  if (d.Flags.Raw & kFlagAttestedCredential) {
    // 16 bytes of model id and 2 of credential id length; the id's own length is checked once it
    // is known.
    if (raw.size() < pos + 18) return Fail("authenticator data: attested credential data too short");
    d.HasAttestedCredential = true;
    d.AAGUID = std::string(raw.substr(pos, 16));
    pos += 16;
    size_t len = (static_cast<uint8_t>(raw[pos]) << 8) | static_cast<uint8_t>(raw[pos + 1]);
    pos += 2;
    if (len == 0 || len > kMaxCredentialIDLength) return Fail("authenticator data: bad credential id length");
    if (raw.size() < pos + len) return Fail("authenticator data: credential id too short");
    d.CredentialID = std::string(raw.substr(pos, len));
    pos += len;
    size_t read = 0;
    // The key has no length field, so the decoder reports how many bytes it used. That locates the
    // extensions that may follow and lets PublicKey keep the exact bytes, which login parses again
    // later.
    auto key = DecodeCBOR(raw.substr(pos), &read);
    if (!key) return Wrap("authenticator data: public key", key.error());
    if (!cbor_isa_map(key->get())) return Fail("authenticator data: public key is not a map");
    d.PublicKey = std::string(raw.substr(pos, read));
    pos += read;
  }
  if (d.Flags.Raw & kFlagExtensions) {
    size_t read = 0;
    auto ext = DecodeCBOR(raw.substr(pos), &read);
    if (!ext) return Wrap("authenticator data: extensions", ext.error());
    if (!cbor_isa_map(ext->get())) return Fail("authenticator data: extensions are not a map");
    d.Extensions = std::string(raw.substr(pos, read));
    pos += read;
  }
  // Bytes that no flag announces are refused, so the sections found must account for the whole
  // input.
  if (pos != raw.size()) return Fail(fmt::format("authenticator data: {} bytes left over", raw.size() - pos));
  return d;
}

Result<std::string> VerifyAttestation(const AttestationInput& in) {
  if (in.statement == nullptr || !cbor_isa_map(in.statement)) return Fail("attestation: attStmt is not a map");
  if (in.format == "none") {
    // With "none" the statement must be an empty map, so that a statement nobody checks is not
    // silently dropped.
    if (cbor_map_size(in.statement) != 0) return Fail("attestation: none carries a statement");
    return std::string("none");
  }
  if (in.format == "packed") return Packed(in);
  if (in.format == "fido-u2f") return FidoU2F(in);
  if (in.format == "apple") return Apple(in);
  return Fail(fmt::format("attestation: unsupported format \"{}\"", in.format));
}

}  // namespace kamvoral::auth::webauthn
