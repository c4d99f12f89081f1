// An S3-compatible object-storage client on libcurl: signed (AWS Signature Version 4) PUT, GET
// and list requests with payload signing and a Content-MD5 on every upload; the payload's
// SHA-256 is kept with each object as the user metadata x-amz-meta-sha256 and read back with
// it. TLS for https endpoints with the system's certificate store; nothing else than http and
// https is spoken and redirects are not followed.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backup/replica.h"
#include "internal/base/result.h"

namespace kamvoral::backup {

struct S3Config {
  std::string bucket;
  std::string endpoint;  // "https://host[:port]", "http://127.0.0.1:9000", "host"; empty: AWS
  std::string region;    // empty: "us-east-1"
  std::string access_key_id;
  std::string secret_access_key;
  bool force_path_style = false;  // bucket in the path, not in the host name
};

// Where the requests of a configuration go.
struct S3Target {
  std::string scheme;       // "https"
  std::string host;         // the Host header, with the port when it is not the scheme's default
  std::string bucket_path;  // "" (bucket in the host) or "/bucket" (path style)
  std::string region;       // for the signature
};

// Checks the configuration and works out the target. Errors: "invalid bucket name ...",
// "invalid endpoint ...", "invalid region ...".
Result<S3Target> ResolveTarget(const S3Config& cfg);

// The encoded path of an object key: "/bucket/kamvoral-local/generation" (path style).
std::string ObjectPath(const S3Target& t, std::string_view key);

class S3Client final : public ReplicaClient {
 public:
  // Objects live under prefix + "/" inside the bucket (no prefix when empty).
  static Result<std::unique_ptr<S3Client>> New(const S3Config& cfg, std::string prefix);

  Status Put(std::stop_token stop, std::string_view name, const Payload& body) override;
  Result<Fetched> Get(std::stop_token stop, std::string_view name) override;
  Result<Fetched> GetToFile(std::stop_token stop, std::string_view name,
                            const std::string& path) override;
  Result<std::vector<std::string>> List(std::stop_token stop, std::string_view prefix) override;
  std::string Key(std::string_view name) const override;

 private:
  S3Client(S3Config cfg, S3Target target, std::string prefix)
      : cfg_(std::move(cfg)), target_(std::move(target)), prefix_(std::move(prefix)) {}

  S3Config cfg_;
  S3Target target_;
  std::string prefix_;
};

// The text of the first element <tag>...</tag> at or after pos, XML entities decoded; pos moves
// past it. nullopt when there is none. Enough for the flat answers of the object store.
std::optional<std::string> XmlElement(std::string_view xml, std::string_view tag, size_t& pos);

}  // namespace kamvoral::backup
