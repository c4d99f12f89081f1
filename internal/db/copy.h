// Whole-database copies through SQLite's online backup API: a consistent snapshot of the live
// database into a temporary file (the main file on disk may lack commits still in the
// write-ahead log), a copy into a new file, and replacing the live database's contents with an
// uploaded image once a private copy of it has been checked and migrated, while the connection
// stays open, so that nothing written afterwards can land in a file that is no longer used.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/db/db.h"

namespace kamvoral::db {

// The error kind of an upload that is not a database of ours at a version we can bring up to
// date; its message is the reason, for the person who uploaded it.
inline constexpr std::string_view kInvalidImage = "invalid_image";

// A consistent snapshot in a file that has no name: fd is open for reading at offset 0 and
// belongs to the caller, who closes it.
struct Snapshot {
  int fd = -1;
  uint64_t size = 0;
};

// Copies every committed change of the database into a new file named path_prefix +
// ".snapshot-XXXXXX" (mode 0600), which is unlinked before the call returns. Where the
// database has a file, the copy reads through a connection of its own, so writers go on
// meanwhile. Error "snapshot database: ...".
Result<Snapshot> SnapshotToFile(DB& db, const std::string& path_prefix);

// Writes a consistent copy to path, which must not exist yet (it is created exclusively with
// mode 0600, so two copies never share a name). Error "copy database: ...".
Status CopyToNewFile(DB& db, const std::string& path);

class PreparedImage;

// Writes the bytes to a private file path_prefix + ".restore-XXXXXX" (mode 0600) and checks
// them there: an SQLite file that passes PRAGMA integrity_check, with a table
// schema_migrations of integer versions, those of a beginning of list, and exactly the schema
// that the migrations of list with those versions make (the same tables, columns, indexes, and no
// trigger or view of its own). It then applies the migrations it lacks and checks the result
// against the schema of the whole list. The live database is not touched. Refusals of the
// upload carry the kind kInvalidImage and the reason ("not an SQLite database", "not a
// Kamvoral database", "schema version 12 is missing", "unexpected trigger t", "migrate: run
// migration 15: ..."); any other
// error is a failure of this machine.
Result<std::unique_ptr<PreparedImage>> PrepareImage(std::string_view bytes, const std::string& path_prefix,
                                                    std::span<const Migration> list = Migrations());

// An upload in a private file beside the live database, checked and migrated to the current
// schema, ready to replace the live contents. Its file and side files go when it is destroyed.
class PreparedImage {
 public:
  ~PreparedImage();
  PreparedImage(const PreparedImage&) = delete;
  PreparedImage& operator=(const PreparedImage&) = delete;
  DB& db() { return *db_; }

 private:
  friend Result<std::unique_ptr<PreparedImage>> PrepareImage(std::string_view, const std::string&,
                                                             std::span<const Migration>);
  explicit PreparedImage(std::string path) : path_(std::move(path)) {}
  std::string path_;
  std::shared_ptr<DB> db_;
};

// Replaces every page of the live database with those of the prepared image, in one transaction
// of the file written through a connection of its own, so that the live connection serves its
// readers meanwhile. Error "replace database: ..." (the live database is unchanged then).
Status ReplaceWith(DB& db, PreparedImage& image);

}  // namespace kamvoral::db
