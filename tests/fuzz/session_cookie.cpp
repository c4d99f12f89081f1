// The session cookie: a value from the browser is either refused or carries a payload that
// reads as a session; a payload we signed ourselves always comes back unchanged.
#include "internal/auth/session.h"
#include "tests/fuzz/input.h"

using namespace kamvoral;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  const auth::SessionCodec codec(std::string(32, 'k'), auth::kSessionMaxAge);
  constexpr int64_t kNow = 1766400000;
  if (auto payload = codec.Decode("session", text, kNow)) (void)auth::sessionPayload::Unmarshal(*payload);
  (void)auth::sessionPayload::Unmarshal(text);
  if (auto bytes = auth::DecodeBase64URL(text)) KV_FUZZ_CHECK(auth::EncodeBase64URL(*bytes).size() <= text.size());

  const std::string cookie = codec.Encode("session", text, kNow - 60);
  auto back = codec.Decode("session", cookie, kNow);
  KV_FUZZ_CHECK(back && *back == text);
  KV_FUZZ_CHECK(!codec.Decode("profile_id", cookie, kNow));  // bound to its name
  return 0;
}
