/*
 * Counts failed logins per pair of profile and client in memory, and derives the host that serves
 * as the client part. A login asks Locked first, then reports its outcome through Failed or
 * Succeeded. The public methods take mu_ themselves, and the caller supplies the time.
 */
#include "internal/auth/ratelimit.h"

#include <algorithm>

namespace kamvoral::auth {

namespace {
// Beyond this many remembered pairs, stale ones are dropped on the next failure.
constexpr size_t kPruneAbove = 1024;
}  // namespace

// The separator keeps pairs apart that would otherwise join to the same text, such as "ab" with
// "c" and "a" with "bc".
std::string LoginLimiter::Key(std::string_view profile_id, std::string_view client) {
  std::string k(profile_id);
  k += '\x1f';
  k += client;
  return k;
}

bool LoginLimiter::Locked(std::string_view profile_id, std::string_view client, TimePoint now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(Key(profile_id, client));
  if (it == entries_.end()) return false;
  if (now < it->second.locked_until) return true;
  // A default locked_until means the pair has not been locked; its failures must stay to be
  // counted.
  if (it->second.locked_until != TimePoint{}) {
    // The lock-out is over: the pair starts afresh.
    entries_.erase(it);
  }
  return false;
}

void LoginLimiter::Failed(std::string_view profile_id, std::string_view client, TimePoint now) {
  std::lock_guard lock(mu_);
  // Pruning comes before the entry is looked up, as it may erase map entries and would leave the
  // reference e dangling.
  if (entries_.size() > kPruneAbove) PruneLocked(now);
  Entry& e = entries_[Key(profile_id, client)];
  // A failure exactly 15 minutes old is dropped. With failures at minutes 0, 1, 2 and 3, one at
  // minute 16 leaves 2, 3 and 16, so no lock.
  std::erase_if(e.failures, [&](TimePoint t) { return t <= now - kWindow; });
  e.failures.push_back(now);
  if (static_cast<int>(e.failures.size()) >= kMaxFailures) {
    e.locked_until = now + kLockout;
    e.failures.clear();
  }
}

void LoginLimiter::Succeeded(std::string_view profile_id, std::string_view client) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(Key(profile_id, client));
  if (it != entries_.end()) entries_.erase(it);
}

size_t LoginLimiter::Size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

// The caller must hold mu_; locking it again here would be undefined for std::mutex.
void LoginLimiter::PruneLocked(TimePoint now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    Entry& e = it->second;
    std::erase_if(e.failures, [&](TimePoint t) { return t <= now - kWindow; });
    if (e.failures.empty() && now >= e.locked_until) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string ClientHost(std::string_view addr) {
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close != std::string_view::npos) return std::string(addr.substr(1, close - 1));
    return std::string(addr);
  }
  size_t colon = addr.find(':');
  // Just one colon means host and port; a second one means the colons belong to the address
  // itself.
  if (colon != std::string_view::npos && addr.find(':', colon + 1) == std::string_view::npos) {
    return std::string(addr.substr(0, colon));
  }
  return std::string(addr);  // no port, or a bare IPv6 address
}

}  // namespace kamvoral::auth
