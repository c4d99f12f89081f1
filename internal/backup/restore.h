// Rebuilding a database file from its replica (the restore tool; the program itself never reads
// the replica back). The generation that "generation" names is fetched: its snapshot, then its
// segments in order, each applied page by page. Every object read is checked before it is used:
// against the SHA-256 stored with it (objects stored before uploads carried one have none), and
// each segment's frames against their salts and the log's running checksum. A mismatch ends the
// restore with an error of kind kDamaged that names the object. The result must pass SQLite's
// integrity check before it is moved to the output path, which must not exist yet, and it never
// replaces a file that appeared there meanwhile. Its scratch file (OUT.restoring) is created
// only where there is none: one already there, another restore's or a killed one's, is refused
// and left alone. A restore that fails or is stopped leaves neither the output nor the scratch
// file it made.
//
// A segment missing from the listing ends the rebuild before it: the output then holds the
// snapshot and the segments before the hole, which is all a later segment could be applied on.
// The report says so (missing_segment), and the caller must not take it for a whole restore.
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
// Error kind of a restore given up because stop was requested.
inline constexpr std::string_view kInterrupted = "interrupted";

struct RestoreReport {
  std::string generation;
  uint64_t segments = 0;  // applied
  uint64_t frames = 0;    // applied
  // Set when a segment is missing: the database holds the snapshot and the segments before it.
  std::optional<uint64_t> missing_segment;
  std::string missing_key;      // that segment's key in the store
  uint64_t later_segments = 0;  // stored after the missing one, not applied
  uint64_t last_segment = 0;    // the highest index stored, when later_segments > 0
  // Set when the frames show a segment that broke the generation's run of log frames: its salts
  // are those of another log, and a segment after it goes on with the log before it.
  std::optional<uint64_t> foreign_segment;
};

Result<RestoreReport> RestoreDatabase(std::stop_token stop, ReplicaClient& replica,
                                      const std::string& out_path);

// What a report with missing_segment set tells the user: which segment is missing, and up to
// where out_path holds the data.
std::string MissingSegmentMessage(const RestoreReport& report, std::string_view out_path);

}  // namespace kamvoral::backup
