#include "internal/backup/sigv4.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "internal/base/strings.h"

namespace kamvoral::backup {

namespace {

std::string Digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string Base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string HexLower(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string Sha256(std::string_view bytes) { return Digest(EVP_sha256(), bytes); }
std::string Sha256Hex(std::string_view bytes) { return HexLower(Sha256(bytes)); }

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &n);
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string Md5Base64(std::string_view bytes) { return Base64(Digest(EVP_md5(), bytes)); }

PayloadDigests DigestBytes(std::string_view bytes) {
  return PayloadDigests{Sha256Hex(bytes), Md5Base64(bytes), bytes.size()};
}

Result<PayloadDigests> DigestFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  EVP_DigestInit_ex(sha, EVP_sha256(), nullptr);
  EVP_DigestInit_ex(md5, EVP_md5(), nullptr);
  PayloadDigests d;
  std::string buf(1 << 16, '\0');
  ssize_t n = 0;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0 || (n < 0 && errno == EINTR)) {
    if (n < 0) continue;
    EVP_DigestUpdate(sha, buf.data(), static_cast<size_t>(n));
    EVP_DigestUpdate(md5, buf.data(), static_cast<size_t>(n));
    d.size += static_cast<uint64_t>(n);
  }
  int err = errno;
  ::close(fd);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(sha, out, &len);
  d.sha256_hex = HexLower(std::string_view(reinterpret_cast<char*>(out), len));
  EVP_DigestFinal_ex(md5, out, &len);
  d.md5_base64 = Base64(std::string_view(reinterpret_cast<char*>(out), len));
  EVP_MD_CTX_free(sha);
  EVP_MD_CTX_free(md5);
  if (n < 0) return Fail(fmt::format("read {}: {}", path, std::strerror(err)));
  return d;
}

std::string UriEncode(std::string_view s, bool keep_slash) { return str::PercentEncode(s, keep_slash); }

std::string CanonicalQuery(const std::map<std::string, std::string>& params) {
  std::map<std::string, std::string> encoded;
  for (const auto& [k, v] : params) encoded[UriEncode(k, false)] = UriEncode(v, false);
  std::string out;
  for (const auto& [k, v] : encoded) {
    if (!out.empty()) out += '&';
    out += k;
    out += '=';
    out += v;
  }
  return out;
}

Signature SignV4(const SigningRequest& req) {
  Signature sig;
  std::string signed_headers;
  std::string canonical_headers;
  for (const auto& [name, value] : req.headers) {  // std::map keeps them sorted
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += name;
    canonical_headers += name;
    canonical_headers += ':';
    canonical_headers += str::Trim(value);
    canonical_headers += '\n';
  }
  sig.canonical_request = req.method + "\n" + req.canonical_uri + "\n" + req.canonical_query +
                          "\n" + canonical_headers + "\n" + signed_headers + "\n" +
                          req.payload_sha256_hex;

  std::string date = req.amz_date.substr(0, 8);
  std::string scope = date + "/" + req.region + "/s3/aws4_request";
  sig.string_to_sign =
      "AWS4-HMAC-SHA256\n" + req.amz_date + "\n" + scope + "\n" + Sha256Hex(sig.canonical_request);

  std::string key = HmacSha256("AWS4" + req.secret_access_key, date);
  key = HmacSha256(key, req.region);
  key = HmacSha256(key, "s3");
  key = HmacSha256(key, "aws4_request");
  sig.signature = HexLower(HmacSha256(key, sig.string_to_sign));
  sig.authorization = "AWS4-HMAC-SHA256 Credential=" + req.access_key_id + "/" + scope +
                      ",SignedHeaders=" + signed_headers + ",Signature=" + sig.signature;
  return sig;
}

}  // namespace kamvoral::backup
