// The file mode mask of the process: the household's data is its owner's alone.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace kamvoral::files {

// From here on every file the process creates, through its own code or a library's (SQLite,
// libvips' scratch files), is readable and writable by its owner only (umask 077). Call once at
// start, before any other thread runs.
void KeepPrivate();

// The mask the process had before KeepPrivate, for the programs it starts for the user (the
// browser opener), which keep the user's own habits.
mode_t InheritedMask();

// Writes all of data to fd, going on after interrupted and short writes; false when a write
// fails.
bool WriteAll(int fd, std::string_view data);

}  // namespace kamvoral::files
