#include "internal/backup/sigv4.h"

#include <gtest/gtest.h>

#include "internal/backup/s3.h"

namespace kamvoral::backup {
namespace {

constexpr const char* kEmptyHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

SigningRequest Example(std::string method, std::string uri, std::string query) {
  SigningRequest r;
  r.method = std::move(method);
  r.canonical_uri = std::move(uri);
  r.canonical_query = std::move(query);
  r.amz_date = "20130524T000000Z";
  r.region = "us-east-1";
  r.access_key_id = "AKIAIOSFODNN7EXAMPLE";
  r.secret_access_key = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  r.headers["host"] = "examplebucket.s3.amazonaws.com";
  r.headers["x-amz-date"] = r.amz_date;
  return r;
}

// The worked examples of the object-storage signature documentation.
TEST(SignV4, MatchesPublishedExamples) {
  SigningRequest get = Example("GET", "/test.txt", "");
  get.headers["range"] = "bytes=0-9";
  get.headers["x-amz-content-sha256"] = kEmptyHash;
  get.payload_sha256_hex = kEmptyHash;
  Signature sig = SignV4(get);
  EXPECT_EQ(Sha256Hex(sig.canonical_request),
            "7344ae5b7ee6c3e7e6b0fe0640412a37625d1fbfff95c48bbb2dc43964946972");
  EXPECT_EQ(sig.signature, "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
  EXPECT_EQ(sig.authorization,
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");

  // A signed payload and a key with a character the path must encode.
  std::string body = "Welcome to Amazon S3.";
  ASSERT_EQ(Sha256Hex(body), "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  SigningRequest put = Example("PUT", "/" + UriEncode("test$file.text", true), "");
  put.headers["date"] = "Fri, 24 May 2013 00:00:00 GMT";
  put.headers["x-amz-storage-class"] = "REDUCED_REDUNDANCY";
  put.headers["x-amz-content-sha256"] = Sha256Hex(body);
  put.payload_sha256_hex = Sha256Hex(body);
  EXPECT_EQ(SignV4(put).signature,
            "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");

  // A query string in canonical order.
  SigningRequest list = Example("GET", "/", CanonicalQuery({{"prefix", "J"}, {"max-keys", "2"}}));
  list.headers["x-amz-content-sha256"] = kEmptyHash;
  list.payload_sha256_hex = kEmptyHash;
  EXPECT_EQ(list.canonical_query, "max-keys=2&prefix=J");
  EXPECT_EQ(SignV4(list).signature,
            "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST(SignV4, EncodingAndDigests) {
  EXPECT_EQ(UriEncode("kamvoral-local/generations/01J/wal/00.frames", true),
            "kamvoral-local/generations/01J/wal/00.frames");
  EXPECT_EQ(UriEncode("a b/ü~*", true), "a%20b/%C3%BC~%2A");
  EXPECT_EQ(UriEncode("a/b", false), "a%2Fb");
  EXPECT_EQ(
      CanonicalQuery(
          {{"prefix", "kamvoral-local/x y"}, {"list-type", "2"}, {"continuation-token", "a+b="}}),
      "continuation-token=a%2Bb%3D&list-type=2&prefix=kamvoral-local%2Fx%20y");
  // Content-MD5 of the RFC 1321 test string "abc".
  EXPECT_EQ(Md5Base64("abc"), "kAFQmDzST7DWlj99KOF/cg==");
}

struct TargetCase {
  const char* name;
  S3Config cfg;
  const char* host;  // empty: an error is expected
  const char* path;  // ObjectPath of "kamvoral-local/generation"
  const char* scheme;
};

TEST(ResolveTarget, PathStyleAndEndpoints) {
  auto cfg = [](std::string bucket, std::string endpoint, std::string region, bool path_style) {
    S3Config c;
    c.bucket = std::move(bucket);
    c.endpoint = std::move(endpoint);
    c.region = std::move(region);
    c.force_path_style = path_style;
    return c;
  };
  const TargetCase cases[] = {
      {"aws default, virtual host", cfg("fleet", "", "eu-central-2", false),
       "fleet.s3.eu-central-2.amazonaws.com", "/kamvoral-local/generation", "https"},
      {"aws without region", cfg("fleet", "", "", false), "fleet.s3.us-east-1.amazonaws.com",
       "/kamvoral-local/generation", "https"},
      {"path style", cfg("fleet", "http://127.0.0.1:4568", "", true), "127.0.0.1:4568",
       "/fleet/kamvoral-local/generation", "http"},
      {"endpoint without scheme is https", cfg("fleet", "minio.example.ch:9000/", "", true),
       "minio.example.ch:9000", "/fleet/kamvoral-local/generation", "https"},
      {"default port dropped", cfg("fleet", "https://s3.example.ch:443", "", false),
       "fleet.s3.example.ch", "/kamvoral-local/generation", "https"},
      {"ipv6 literal", cfg("fleet", "http://[::1]:9000", "", true), "[::1]:9000",
       "/fleet/kamvoral-local/generation", "http"},
      {"bucket with a slash", cfg("fleet/../x", "", "", true), "", "", ""},
      {"endpoint with a path", cfg("fleet", "https://s3.example.ch/other", "", true), "", "", ""},
      {"endpoint with user info", cfg("fleet", "https://u:p@s3.example.ch", "", true), "", "", ""},
      {"other scheme", cfg("fleet", "ftp://s3.example.ch", "", true), "", "", ""},
      {"bad port", cfg("fleet", "http://127.0.0.1:99999", "", true), "", "", ""},
      {"region with a slash", cfg("fleet", "", "eu/x", true), "", "", ""},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = ResolveTarget(c.cfg);
    if (std::string(c.host).empty()) {
      EXPECT_FALSE(t);
      continue;
    }
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->scheme, c.scheme);
    EXPECT_EQ(ObjectPath(*t, "kamvoral-local/generation"), c.path);
  }
}

TEST(XmlElement, ReadsKeysAndEntities) {
  std::string xml =
      "<ListBucketResult><Contents><Key>a&amp;b</Key></Contents>"
      "<Contents><Key>x&#47;y&lt;</Key></Contents><IsTruncated>false</IsTruncated>"
      "</ListBucketResult>";
  size_t pos = 0;
  EXPECT_EQ(XmlElement(xml, "Key", pos).value_or("?"), "a&b");
  EXPECT_EQ(XmlElement(xml, "Key", pos).value_or("?"), "x/y<");
  EXPECT_FALSE(XmlElement(xml, "Key", pos));
}

}  // namespace
}  // namespace kamvoral::backup
