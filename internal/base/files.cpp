/*
 * Thin wrappers over umask, write, renameat2 and link. The only shared state is the mask that
 * KeepPrivate saves and InheritedMask reads later. The moves return the error number itself, so
 * callers need not look at errno.
 */
#include "internal/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace kamvoral::files {

namespace {
// -1 means no mask was saved yet; umask returns permission bits only, so no real mask equals it.
std::atomic<mode_t> inherited{static_cast<mode_t>(-1)};
}  // namespace

void KeepPrivate() {
  const mode_t before = ::umask(077);
  mode_t unset = static_cast<mode_t>(-1);
  // Only the first call stores: a second one gets 077 back from umask, which must not replace the
  // inherited mask.
  inherited.compare_exchange_strong(unset, before);
}

mode_t InheritedMask() {
  const mode_t m = inherited.load();
  if (m != static_cast<mode_t>(-1)) return m;
  // Never made private: the current mask is the inherited one (umask can only be read by
  // setting it).
  const mode_t now = ::umask(022);
  ::umask(now);
  return now;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  return LinkThenUnlink(from, to);
}

int LinkThenUnlink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    // Kept now, since the unlink below may overwrite errno.
    const int err = errno;
    ::unlink(to.c_str());
    return err;
  }
  return 0;
}

}  // namespace kamvoral::files
