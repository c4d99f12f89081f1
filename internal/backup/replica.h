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

class ReplicaClient {
 public:
  virtual ~ReplicaClient() = default;

  // Names are relative to the replica's path ("generation", "generations/<id>/snapshot.db").
  // Every call gives up when stop is requested.
  virtual Status Put(std::stop_token stop, std::string_view name, const Payload& body) = 0;
  virtual Result<std::string> Get(std::stop_token stop, std::string_view name) = 0;
  virtual Status GetToFile(std::stop_token stop, std::string_view name,
                           const std::string& path) = 0;
  // Every name under prefix, in the store's (byte-wise) order.
  virtual Result<std::vector<std::string>> List(std::stop_token stop, std::string_view prefix) = 0;
};

}  // namespace kamvoral::backup
