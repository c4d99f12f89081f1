// AWS Signature Version 4 for object-storage requests, and the digests a request carries:
// the SHA-256 of the payload (x-amz-content-sha256, so the payload itself is signed) and its
// MD5 in Base64 (Content-MD5, so the store refuses a body damaged on the way).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace kamvoral::backup {

std::string HexLower(std::string_view bytes);
std::string Sha256(std::string_view bytes);  // raw 32 bytes
std::string Sha256Hex(std::string_view bytes);
std::string HmacSha256(std::string_view key, std::string_view data);  // raw 32 bytes
std::string Md5Base64(std::string_view bytes);

// The digests of an upload's payload, taken once before it is sent: the SHA-256 in hex (signed,
// and kept with the object) and the MD5 in Base64 (Content-MD5).
struct PayloadDigests {
  std::string sha256_hex;
  std::string md5_base64;
  uint64_t size = 0;
};
PayloadDigests DigestBytes(std::string_view bytes);
// The same over a file's content, read once. Errors: "open PATH: ...", "read PATH: ...".
Result<PayloadDigests> DigestFile(const std::string& path);

// Percent-encoding as the signature wants it: every byte outside A-Z a-z 0-9 - _ . ~ becomes
// %XX (upper-case hex); a '/' is kept when keep_slash (object paths), encoded otherwise.
std::string UriEncode(std::string_view s, bool keep_slash);

// The query string in canonical form: pairs sorted by encoded name, names and values encoded.
// The same text serves as the request's query string.
std::string CanonicalQuery(const std::map<std::string, std::string>& params);

struct SigningRequest {
  std::string method;           // "PUT"
  std::string canonical_uri;    // already encoded: "/bucket/kamvoral-local/generation"
  std::string canonical_query;  // from CanonicalQuery, may be empty
  // Every header to sign, by lower-case name; values are trimmed when signed. Must hold host
  // and x-amz-date; x-amz-content-sha256 is the payload hash below.
  std::map<std::string, std::string> headers;
  std::string payload_sha256_hex;
  std::string amz_date;  // "20130524T000000Z"
  std::string region;    // "us-east-1"
  std::string access_key_id;
  std::string secret_access_key;
};

struct Signature {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signature;      // lower-case hex
  std::string authorization;  // the Authorization header's value
};

// Signs for the service "s3".
Signature SignV4(const SigningRequest& req);

}  // namespace kamvoral::backup
