// Whole-database copies through SQLite's online backup API: a consistent image of the live
// database (the main file on disk may lack commits still in the write-ahead log), a copy into a
// new file, and replacing the live database's contents with another image while the connection
// stays open, so that nothing written afterwards can land in a file that is no longer used.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/db/db.h"

namespace kamvoral::db {

// The bytes of a database file holding every committed change. Error "snapshot database: ...".
Result<std::string> SnapshotBytes(DB& db);

// Writes a consistent copy to path, which must not exist yet (it is created exclusively, so two
// copies never share a name). Error "copy database: ...".
Status CopyToNewFile(DB& db, const std::string& path);

// What an image of a database file holds, read without touching the live database.
struct ImageInfo {
  bool has_migrations = false;  // the table schema_migrations exists
  int schema_version = 0;       // its highest version, 0 without rows
};

// Opens the bytes as a database of its own (in memory) and checks them: an SQLite file that
// passes PRAGMA integrity_check. Errors say why: "not an SQLite database", "integrity check
// failed: ...".
Result<ImageInfo> InspectImage(std::string_view bytes);

// Replaces every page of the live database with those of the image, in one step under the
// connection's lock, then applies the migrations the image has not seen. The image must have
// passed InspectImage. Error "replace database: ..." (the live database is unchanged then).
Status ReplaceWithImage(DB& db, std::string_view bytes);

}  // namespace kamvoral::db
