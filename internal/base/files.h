// Files of the process: its mode mask (the household's data is its owner's alone), writes that
// go on until done, and moves that never replace a file.
#pragma once

#include <sys/types.h>

#include <string>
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

// Gives the file at from the name to, never in place of a file of that name: with one there the
// move fails with EEXIST and both stay as they were. Where the file system refuses such a rename
// (EINVAL, ENOSYS), the move is made by LinkThenUnlink. 0, or the errno of the failure.
int RenameNoReplace(const std::string& from, const std::string& to);
// The same move as a hard link under the new name, which fails with EEXIST where a file has it,
// and then the old name removed; when that cannot be removed, the new name is taken back, so
// that the file keeps one name. 0, or the errno of the failure.
int LinkThenUnlink(const std::string& from, const std::string& to);

}  // namespace kamvoral::files
