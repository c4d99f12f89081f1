/*
 * Runs whole registration and login ceremonies against a software authenticator, and feeds
 * handmade bytes straight to the CBOR decoder, the authenticator data parser and the COSE key
 * parser. In a ceremony the relying party issues JSON and a session, the authenticator answers the
 * JSON, and the relying party finishes with that same session. A login also needs the registered
 * credential in user.Credentials, which the tests fill in themselves. Tweaks change what the
 * authenticator sends. Failure cases compare the complete error message, so rewording an error
 * breaks them.
 */
#include "internal/auth/webauthn.h"

#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "internal/auth/webauthn_attestation.h"
#include "internal/auth/webauthn_cbor.h"
#include "internal/auth/webauthn_cose.h"
#include "internal/auth/webauthn_testing.h"

namespace kamvoral::auth::webauthn {
namespace {

using testing::CborMap;
using testing::SoftAuthenticator;
using testing::Tweaks;

// Given both to the relying party and to the authenticator, so the two sides agree on the origin.
constexpr const char* kOrigin = "http://localhost:8080";

RelyingParty Local() {
  auto rp = RelyingParty::New({"localhost", "Kamvoral", kOrigin});
  EXPECT_TRUE(rp) << rp.error().message;
  return *rp;
}

// Returns a new user without credentials on each call, so a test can change its own copy freely.
User Anna() { return User{std::string(64, 'h'), "Anna", "Anna", {}}; }

// Registers a's credential for user and returns it.
Credential Register(const RelyingParty& rp, User& user, SoftAuthenticator& a, const Tweaks& t = {}) {
  // The checks here are EXPECT because ASSERT returns without a value, which a function returning
  // a Credential does not allow. A refused registration yields an empty Credential and the test
  // goes on.
  auto begin = rp.BeginRegistration(user, {}, std::chrono::system_clock::now());
  EXPECT_TRUE(begin);
  auto cred = rp.FinishRegistration(user, begin->Session, a.Register(begin->JSON, kOrigin, t));
  EXPECT_TRUE(cred) << cred.error().message;
  return cred ? *cred : Credential{};
}

// Every id is paired with the same unrelated origin, so the outcome depends on the id alone.
// Refused are an empty id, a bare host name without a dot, an IPv6 address in brackets and upper
// case.
TEST(RelyingParty, RelyingPartyIDsMustBeLocalhostAnAddressOrHaveADot) {
  for (const char* ok : {"localhost", "127.0.0.1", "::1", "kamvoral.example", "auto.haushalt.ch"}) {
    EXPECT_TRUE(RelyingParty::New({ok, "Kamvoral", "http://x"})) << ok;
  }
  for (const char* bad : {"", "myhost", "[::1]", "LOCALHOST"}) {
    auto rp = RelyingParty::New({bad, "Kamvoral", "http://x"});
    ASSERT_FALSE(rp) << bad;
    EXPECT_EQ(rp.error().message, std::string("relying party id \"") + bad + "\" is not a valid domain");
  }
}

// Every offered algorithm registers and logs in; a signature of other data is refused.
TEST(RelyingParty, EveryOfferedAlgorithmRegistersAndLogsIn) {
  RelyingParty rp = Local();
  // Collects the algorithm number of each kind for the comparison at the end.
  std::set<int64_t> seen;
  for (const char* kind : {"ES256", "ES384", "ES512", "RS256", "RS384", "RS512", "PS256", "PS384", "PS512",
                           "Ed25519", "Ed448"}) {
    SCOPED_TRACE(kind);
    SoftAuthenticator a(kind);
    seen.insert(a.Algorithm());
    User user = Anna();
    Credential cred = Register(rp, user, a);
    EXPECT_EQ(cred.Attestation.PublicKeyAlgorithm, a.Algorithm());
    EXPECT_EQ(cred.ID, a.CredentialID());
    // The registration result is not added to the user by itself; without this line the login
    // would have no credential to match.
    user.Credentials = {cred};

    auto login = rp.BeginLogin(user, std::chrono::system_clock::now());
    ASSERT_TRUE(login);
    auto used = rp.FinishLogin(user, login->Session, a.Assert(login->JSON, kOrigin));
    ASSERT_TRUE(used) << used.error().message;
    EXPECT_EQ(used->Authenticator.SignCount, 1u);
    EXPECT_FALSE(used->Authenticator.CloneWarning);

    // A new login gives the spoilt assertion its own session and challenge, which leaves the
    // signature as the only thing wrong with it.
    login = rp.BeginLogin(user, std::chrono::system_clock::now());
    Tweaks spoilt;
    spoilt.bad_signature = true;
    used = rp.FinishLogin(user, login->Session, a.Assert(login->JSON, kOrigin, spoilt));
    ASSERT_FALSE(used);
    EXPECT_EQ(used.error().message, "signature does not verify");
  }
  // Eleven kinds give ten numbers, since Ed25519 and Ed448 share -8. An algorithm added to
  // kPublicKeyAlgorithms without a kind above fails here.
  EXPECT_EQ(seen, std::set<int64_t>(kPublicKeyAlgorithms.begin(), kPublicKeyAlgorithms.end()));
}

// A head declaring more members or bytes than follow is refused before libcbor allocates room
// for them: a few bytes must not cost gigabytes. Items that fit, indefinite ones included, still
// decode, and with `read` the bytes after the item are not looked at.
TEST(CBOR, RefusesSizesBeyondTheData) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string cbor;
    std::string error;  // "" when it decodes
  };
  // The byte in each message is the position of the offending head. In the second case 0x82 is at
  // 0, the integer 1 at 1, and 0xba, declaring 0x20000000 pairs, at 2. The third declares 2^63
  // pairs, which doubled would wrap to 0 in 64 bits and seem to fit. The s suffix keeps the zero
  // bytes, and splitting the literal before abc stops those letters from being read as part of the
  // hex escape.
  const Case cases[] = {
      {"array of 2^32 members", "\x9b\x00\x00\x00\x01\x00\x00\x00\x00\x01"s, "cbor: size beyond the data at byte 0"},
      {"map of 2^29 pairs inside an array", "\x82\x01\xba\x20\x00\x00\x00\x01\x02"s,
       "cbor: size beyond the data at byte 2"},
      {"map whose pair count doubles past 2^64", "\xbb\x80\x00\x00\x00\x00\x00\x00\x00\x01\x02"s,
       "cbor: size beyond the data at byte 0"},
      {"byte string longer than the data", "\x5a\x7f\xff\xff\xff" "abc"s, "cbor: size beyond the data at byte 0"},
      {"tagged array beyond the data", "\xc6\x9a\x10\x00\x00\x00\x00"s, "cbor: size beyond the data at byte 1"},
      {"nested definite items", "\xa2\x01\x82\x02\x43" "abc\x03\xc1\x80"s, ""},
      {"indefinite array with a map", "\x9f\xa1\x01\x02\x5f\x41x\xff\xff"s, ""},
  };
  for (const Case& c : cases) {
    auto item = DecodeCBOR(c.cbor);
    if (c.error.empty()) {
      EXPECT_TRUE(item) << c.what << ": " << item.error().message;
    } else {
      ASSERT_FALSE(item) << c.what;
      EXPECT_EQ(item.error().message, c.error) << c.what;
    }
  }
  size_t read = 0;
  // 0x81 0x01 is a complete array of one member, so 2 bytes are read. The cut-off array head
  // behind it would fail if it were looked at.
  ASSERT_TRUE(DecodeCBOR("\x81\x01\x9b\xff"s, &read));
  EXPECT_EQ(read, 2u);

  // The login ceremony reads the extension map of authenticator data from the browser.
  std::string auth(32, 'h');
  // Without the attested credential flag the extension map directly follows the 32-byte hash, the
  // flags byte and the 4-byte counter. The map head declares 2^28 pairs with nothing after it, and
  // the position in the error counts from the start of the map, hence 0 and not 37.
  auth += static_cast<char>(kFlagUserPresent | kFlagExtensions);
  auth += "\x00\x00\x00\x01\xbb\x00\x00\x00\x00\x10\x00\x00\x00"s;
  auto parsed = ParseAuthData(auth);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message, "authenticator data: extensions: cbor: size beyond the data at byte 0");
}

TEST(COSEKey, RefusesKeysThatDoNotFitOrAreMalformed) {
  SoftAuthenticator a;
  auto map = DecodeCBOR(a.COSEPublicKey());
  ASSERT_TRUE(map);
  std::string x = *CborBytes(*MapGet(map->get(), -2));
  std::string y = *CborBytes(*MapGet(map->get(), -3));
  std::string off_curve = y;
  // For a given x only y and p - y lie on the curve, so flipping the last bit of y leaves it while
  // both lengths stay right. The key thus gets past the length check and is refused by OpenSSL.
  off_curve.back() ^= 1;
  struct Case {
    const char* what;
    std::string cbor;
    std::string error;
  };
  // Each row is sound up to the check it aims at: ES384 with curve 1 passes the key type test, as
  // both are EC, and fails only in the curve table. The repeated algorithm is caught by the map
  // lookup and has no "cose key" prefix, while trailing bytes fail in decoding, where Parse adds
  // it.
  const Case cases[] = {
      {"EC2 key labelled RS256", CborMap({{1, int64_t{2}}, {3, int64_t{-257}}, {-1, int64_t{1}}, {-2, x}, {-3, y}}),
       "cose key: key type 2 does not fit algorithm -257"},
      {"algorithm not offered", CborMap({{1, int64_t{2}}, {3, int64_t{-47}}, {-1, int64_t{1}}, {-2, x}, {-3, y}}),
       "unsupported public key algorithm -47"},
      {"P-256 labelled ES384", CborMap({{1, int64_t{2}}, {3, int64_t{-35}}, {-1, int64_t{1}}, {-2, x}, {-3, y}}),
       "cose key: curve 1 does not fit algorithm -35"},
      {"point off the curve", CborMap({{1, int64_t{2}}, {3, int64_t{-7}}, {-1, int64_t{1}}, {-2, x}, {-3, off_curve}}),
       "cose key: invalid public key"},
      {"no y", CborMap({{1, int64_t{2}}, {3, int64_t{-7}}, {-1, int64_t{1}}, {-2, x}}), "cose key: incomplete EC2 key"},
      {"short x", CborMap({{1, int64_t{2}}, {3, int64_t{-7}}, {-1, int64_t{1}}, {-2, x.substr(1)}, {-3, y}}),
       "cose key: wrong coordinate length"},
      {"short Ed25519 key", CborMap({{1, int64_t{1}}, {3, int64_t{-8}}, {-1, int64_t{6}}, {-2, std::string(31, 'k')}}),
       "cose key: wrong public key length"},
      {"algorithm twice", CborMap({{1, int64_t{2}}, {3, int64_t{-7}}, {3, int64_t{-7}}, {-1, int64_t{1}}, {-2, x}, {-3, y}}),
       "cbor: key 3 appears twice"},
      {"bytes after the map", a.COSEPublicKey() + "x", "cose key: cbor: 1 bytes after the item"},
  };
  for (const Case& c : cases) {
    auto key = COSEKey::Parse(c.cbor);
    ASSERT_FALSE(key) << c.what;
    EXPECT_EQ(key.error().message, c.error) << c.what;
  }
}

TEST(RelyingParty, AttestationStatements) {
  RelyingParty rp = Local();
  SoftAuthenticator a;
  User user = Anna();
  EXPECT_EQ(Register(rp, user, a).AttestationType, "none");
  Tweaks packed;
  packed.format = "packed";
  Credential self = Register(rp, user, a, packed);
  EXPECT_EQ(self.AttestationType, "self");
  EXPECT_EQ(self.AttestationFormat, "packed");
  // The first name selects what the authenticator builds, the second is the format it sends.
  // "packed-x5c" goes out as "packed" but gives type "basic", where the plain packed statement
  // above gives "self".
  for (auto [format, sent, type] : {std::tuple{"packed-x5c", "packed", "basic"}, std::tuple{"fido-u2f", "fido-u2f", "basic"},
                                    std::tuple{"apple", "apple", "anonca"}}) {
    Tweaks t;
    t.format = format;
    Credential c = Register(rp, user, a, t);
    EXPECT_EQ(c.AttestationFormat, sent) << format;
    EXPECT_EQ(c.AttestationType, type) << format;
  }

  struct Case {
    const char* what;
    Tweaks t;
    std::string error;
  };
  Tweaks bad_sig = packed;
  bad_sig.bad_signature = true;
  auto spoilt = [](const char* format) {
    Tweaks t;
    t.format = format;
    t.bad_signature = true;
    return t;
  };
  Tweaks tpm;
  tpm.format = "tpm";
  // An apple statement carries no signature of its own, so the same tweak shows up there as a
  // nonce mismatch. The tpm case is refused for its format name.
  const Case cases[] = {
      {"packed self attestation with a bad signature", bad_sig, "attestation: signature does not verify"},
      {"packed attestation with a bad signature", spoilt("packed-x5c"), "attestation: signature does not verify"},
      {"fido-u2f attestation with a bad signature", spoilt("fido-u2f"), "attestation: signature does not verify"},
      {"apple attestation of another registration", spoilt("apple"), "attestation: nonce does not match"},
      {"a format we do not check", tpm, "attestation: unsupported format \"tpm\""},
  };
  for (const Case& c : cases) {
    // Each case gets its own registration, so a refused attempt cannot influence the next one.
    auto begin = rp.BeginRegistration(user, {}, std::chrono::system_clock::now());
    auto cred = rp.FinishRegistration(user, begin->Session, a.Register(begin->JSON, kOrigin, c.t));
    ASSERT_FALSE(cred) << c.what;
    EXPECT_EQ(cred.error().message, c.error) << c.what;
  }
}

// A counter that does not move forward flags the credential but does not stop the login, and
// the stored count is not lowered.
TEST(RelyingParty, StalledCounterGivesACloneWarning) {
  RelyingParty rp = Local();
  SoftAuthenticator a;
  User user = Anna();
  user.Credentials = {Register(rp, user, a)};
  // The stored count is raised to 7 and the authenticator reports 5. As 5 is not above 7 the
  // warning is set, and the returned credential keeps 7.
  user.Credentials[0].Authenticator.SignCount = 7;
  auto login = rp.BeginLogin(user, std::chrono::system_clock::now());
  Tweaks t;
  t.sign_count = 5;
  auto used = rp.FinishLogin(user, login->Session, a.Assert(login->JSON, kOrigin, t));
  ASSERT_TRUE(used) << used.error().message;
  EXPECT_TRUE(used->Authenticator.CloneWarning);
  EXPECT_EQ(used->Authenticator.SignCount, 7u);
}

}  // namespace
}  // namespace kamvoral::auth::webauthn
