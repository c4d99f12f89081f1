// The browser's answers of the passkey ceremonies, against a fixed ceremony state. The first
// byte picks the ceremony: 'L' a login, whose next two bytes give the length of the stored COSE
// key of the user's one credential that follows; anything else a registration. The rest is the
// JSON of the PublicKeyCredential.
#include <chrono>

#include "internal/auth/webauthn.h"
#include "internal/auth/webauthn_cose.h"
#include "tests/fuzz/input.h"

using namespace kamvoral::auth::webauthn;

namespace {

// The challenge of every seed of the corpus (base64url of 32 bytes).
constexpr std::string_view kChallenge = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

const RelyingParty& Party() {
  static const RelyingParty rp =
      *RelyingParty::New({.RPID = "localhost", .RPDisplayName = "Kamvoral", .RPOrigin = "http://localhost:8080"});
  return rp;
}

SessionData Session(const User& user) {
  SessionData s;
  s.Challenge = std::string(kChallenge);
  s.RelyingPartyID = "localhost";
  s.UserID = user.ID;
  s.Expires = std::chrono::system_clock::now() + std::chrono::hours(1);
  s.CredParams = {kPublicKeyAlgorithms.begin(), kPublicKeyAlgorithms.end()};
  for (const auto& c : user.Credentials) s.AllowedCredentialIDs.push_back(c.ID);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in = kamvoral::fuzz::Text(data, size);
  User user{.ID = "user-handle-0001", .Name = "Anna", .DisplayName = "Anna"};
  if (!in.empty() && in[0] == 'L') {
    in.remove_prefix(1);
    if (in.size() < 2) return 0;
    const size_t len = (static_cast<uint8_t>(in[0]) << 8) | static_cast<uint8_t>(in[1]);
    in.remove_prefix(2);
    if (in.size() < len) return 0;
    Credential c;
    c.ID = "credential-id-01";
    c.PublicKey = std::string(in.substr(0, len));
    user.Credentials.push_back(c);
    in.remove_prefix(len);
    auto got = Party().FinishLogin(user, Session(user), in);
    if (got) KV_FUZZ_CHECK(got->ID == c.ID);
    return 0;
  }
  if (!in.empty()) in.remove_prefix(1);
  auto got = Party().FinishRegistration(user, Session(user), in);
  if (got) KV_FUZZ_CHECK(!got->ID.empty() && !got->PublicKey.empty());
  return 0;
}
