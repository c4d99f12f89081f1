// Whether every row of a database reads with the readers that the pages use: a restore checks
// its migrated copy with this before the copy replaces the live data, so that no restored row
// can make the pages fail afterwards.
#pragma once

#include <string>

#include "internal/base/result.h"
#include "internal/db/db.h"

namespace kamvoral::tco {

// Why the first row that does not read is unreadable, naming its table, its id and the column
// ("table entries, row e1: column date: invalid date \"99999-12-31\""), or "" when every row
// reads. Read in pieces, so a large database is never held in memory. An error is a failed
// query.
Result<std::string> UnreadableRow(db::DB& db);

}  // namespace kamvoral::tco
