// Rebuilding a database file from its replica (the restore tool; the program itself never reads
// the replica back). The generation that "generation" names is fetched: its snapshot, then its
// segments in order, each applied page by page. Every object read is checked before it is used:
// against the SHA-256 stored with it (objects stored before uploads carried one have none), and
// each segment's frames against their salts and the log's running checksum. A mismatch ends the
// restore with an error of kind kDamaged that names the object. The result must pass SQLite's
// integrity check before it is moved to the output path, which must not exist yet.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "internal/backup/replica.h"
#include "internal/base/result.h"

namespace kamvoral::backup {

// Error kind of a restore that met an object whose bytes are not the ones stored.
inline constexpr std::string_view kDamaged = "damaged";

struct RestoreReport {
  std::string generation;
  uint64_t segments = 0;  // applied
  uint64_t frames = 0;    // applied
  // Set when a segment is missing: the database stops at the last whole segment before it.
  std::optional<uint64_t> missing_segment;
};

Result<RestoreReport> RestoreDatabase(std::stop_token stop, ReplicaClient& replica,
                                      const std::string& out_path);

}  // namespace kamvoral::backup
