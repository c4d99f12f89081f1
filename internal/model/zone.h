// The rules of the process's local time zone, read once per TZ value, so local days and
// midnights are found without the C library's process-wide time-zone lock and without
// re-reading the zone on every call.
//
// The zone is what the C library would use for the same TZ: unset means /etc/localtime, an
// empty value UTC, ":name" or "name" a zone file (absolute, or under TZDIR or
// /usr/share/zoneinfo), and a value that names no file a POSIX rule such as
// "CET-1CEST,M3.5.0,M10.5.0/3". Instants the rules read here do not cover (a zone with leap
// seconds, a rule this reader does not know, years before the first transition or past 2200)
// are answered by the C library as before.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kamvoral::model::zone {

// One zone's offsets from UTC over a span of instants (seconds since the epoch, UTC).
class Rules {
 public:
  // From the text of a zone file (TZif); absent when the file is not one this reader knows.
  static std::optional<Rules> FromTZif(const std::string& data);
  // From a POSIX TZ rule; absent when the text is not one.
  static std::optional<Rules> FromPOSIX(const std::string& text);

  // Seconds east of UTC at the instant, or absent outside the covered span.
  std::optional<std::int32_t> Offset(std::int64_t utc) const;
  // The first instant of the local day `days` after 1970-01-01, or absent outside the span.
  std::optional<std::int64_t> Midnight(std::int64_t days) const;

 private:
  struct Change {
    std::int64_t at;     // first instant of the offset
    std::int32_t offset;
  };
  std::int64_t from_ = 0;  // covered span [from_, to_)
  std::int64_t to_ = 0;
  std::int32_t initial_ = 0;    // offset before the first change
  std::vector<Change> changes_;  // sorted by at
  friend struct Builder;
};

// The rules for the TZ value as it stands now; null when they cannot be read here. Kept per
// thread and per TZ value: a changed TZ is honoured on the next call.
const Rules* Current();

}  // namespace kamvoral::model::zone
