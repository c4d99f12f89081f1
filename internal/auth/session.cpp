/*
 * Builds and checks signed cookie values and converts the session payload to and from JSON. Encode
 * turns the payload into base64url, signs it together with the cookie name and the time, and joins
 * the three parts with dots. Decode takes the same path backwards and checks the form, the
 * signature and the age before it decodes the payload. The caller then passes the text to
 * Unmarshal; comparing the profile and generation in it is left to the caller.
 */
#include "internal/auth/session.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include <nlohmann/json.hpp>

#include "internal/base/strings.h"
#include "internal/json/writer.h"

namespace kamvoral::auth {

namespace {
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

bool IsLowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}
}  // namespace

std::string EncodeBase64URL(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Without the cast, a byte above 0x7F would be negative where char is signed, and its sign bits
  // would spoil the neighbouring sextets.
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and two bytes give three, without "=": 0x01 becomes
  // "AQ", 0x01 0x02 becomes "AQI".
  if (rest == 1) {
    uint32_t v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Result<std::string> DecodeBase64URL(std::string_view text) {
  // A single character left after groups of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return Fail("invalid base64url length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int s = Sextet(c);
    if (s < 0) return Fail("invalid base64url character");
    acc = (acc << 6) | static_cast<uint32_t>(s);
    bits += 6;
    // For "AQ" the sextets 0 and 16 make 12 bits: the top 8 give 0x01 and four zero bits remain.
    // "AR" leaves 0001 and is refused below.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Bits left over must be zero, so that each byte string has exactly one text.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return Fail("invalid base64url padding bits");
  return out;
}

// The name is signed but not stored in the value, so a value issued for one cookie fails under
// another name. Digits and base64url contain no "|", which keeps the three fields apart.
std::string SessionCodec::Sign(std::string_view name, std::string_view stamp,
                               std::string_view payload64) const {
  std::string msg;
  msg.reserve(name.size() + stamp.size() + payload64.size() + 2);
  msg.append(name).append("|").append(stamp).append("|").append(payload64);
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), mac.data(), &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; i++) {
    hex += kHex[mac[i] >> 4];
    hex += kHex[mac[i] & 15];
  }
  return hex;
}

std::string SessionCodec::Encode(std::string_view name, std::string_view payload, int64_t now_unix) const {
  std::string stamp = std::to_string(now_unix);
  std::string payload64 = EncodeBase64URL(payload);
  std::string sig = Sign(name, stamp, payload64);
  return stamp + "." + payload64 + "." + sig;
}

Result<std::string> SessionCodec::Decode(std::string_view name, std::string_view value,
                                         int64_t now_unix) const {
  auto parts = str::Split(value, '.');
  if (parts.size() != 3) return Fail("session: malformed value");
  std::string_view stamp = parts[0], payload64 = parts[1], sig = parts[2];
  if (stamp.empty() || stamp.size() > 19 || stamp.find_first_not_of("0123456789") != std::string_view::npos) {
    return Fail("session: malformed time stamp");
  }
  // The length must be checked before the comparison, which reads 64 bytes from both sides.
  // Upper-case hex is refused, so a signature has one spelling.
  if (sig.size() != 64 || !IsLowerHex(sig)) return Fail("session: malformed signature");
  std::string want = Sign(name, stamp, payload64);
  if (CRYPTO_memcmp(want.data(), sig.data(), want.size()) != 0) return Fail("session: signature mismatch");
  // Nineteen digits can still exceed the int64_t range.
  auto issued = str::ParseInt(stamp);
  if (!issued) return Fail("session: malformed time stamp");
  // A value issued at 1000 with a maximum age of 60 passes at 1060 and is refused at 1061.
  if (*issued < now_unix - max_age_) return Fail("session: expired");
  auto payload = DecodeBase64URL(payload64);
  if (!payload) return Fail("session: " + payload.error().message);
  return *payload;
}

std::string sessionPayload::Marshal() const {
  json::Writer w;
  w.BeginObject().Field("ProfileID", ProfileID).Field("IssuedAt", IssuedAt).Field("Generation", Generation);
  w.EndObject();
  return w.Str();
}

// Parsing reports errors without throwing. Only ProfileID is required; a missing or mistyped
// IssuedAt stays 0 and Generation stays empty.
Result<sessionPayload> sessionPayload::Unmarshal(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("session payload: not an object");
  sessionPayload p;
  auto id = doc.find("ProfileID");
  if (id == doc.end() || !id->is_string()) return Fail("session payload: no profile id");
  p.ProfileID = id->get<std::string>();
  if (auto at = doc.find("IssuedAt"); at != doc.end() && at->is_number_integer()) p.IssuedAt = at->get<int64_t>();
  if (auto g = doc.find("Generation"); g != doc.end() && g->is_string()) p.Generation = g->get<std::string>();
  return p;
}

}  // namespace kamvoral::auth
