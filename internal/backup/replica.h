// Where a replica lives: the objects under one path inside a bucket. The program only puts
// objects there; reading and listing serve the restore tool.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace kamvoral::backup {

// Error kind of a Get for an object that does not exist.
inline constexpr std::string_view kNotFound = "not_found";

// What an upload sends: the bytes in memory, or the content of a file when file is set.
struct Payload {
  std::string_view bytes;
  std::string file;
};

// An object read back: its bytes (Get; GetToFile leaves them empty) and the SHA-256 of the
// bytes put, in lower-case hex, as the store kept it beside them. Empty for an object stored
// before uploads carried it.
struct Fetched {
  std::string bytes;
  std::string sha256;
};

class ReplicaClient {
 public:
  virtual ~ReplicaClient() = default;

  // Names are relative to the replica's path ("generation", "generations/<id>/snapshot.db").
  // Every call gives up when stop is requested. Put stores the SHA-256 of the bytes with them.
  virtual Status Put(std::stop_token stop, std::string_view name, const Payload& body) = 0;
  virtual Result<Fetched> Get(std::stop_token stop, std::string_view name) = 0;
  virtual Result<Fetched> GetToFile(std::stop_token stop, std::string_view name,
                                    const std::string& path) = 0;
  // Every name under prefix, in the store's (byte-wise) order.
  virtual Result<std::vector<std::string>> List(std::stop_token stop, std::string_view prefix) = 0;
  // The object's key in the store, for messages.
  virtual std::string Key(std::string_view name) const { return std::string(name); }
};

}  // namespace kamvoral::backup
