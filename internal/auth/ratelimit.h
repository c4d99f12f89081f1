// Password login attempts per profile and client address: after 5 failures within 15 minutes
// the pair is locked for 15 minutes, during which every attempt is refused like a wrong
// password, the right one included. A successful login clears the pair's failures.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kamvoral::auth {

class LoginLimiter {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  static constexpr int kMaxFailures = 5;
  static constexpr std::chrono::minutes kWindow{15};
  static constexpr std::chrono::minutes kLockout{15};

  // Whether attempts of the pair are refused at the moment.
  bool Locked(std::string_view profile_id, std::string_view client, TimePoint now);
  // Counts a wrong password; the fifth within the window locks the pair.
  void Failed(std::string_view profile_id, std::string_view client, TimePoint now);
  void Succeeded(std::string_view profile_id, std::string_view client);

  // Pairs currently remembered (for tests of the pruning).
  size_t Size();

 private:
  struct Entry {
    std::vector<TimePoint> failures;  // within the window, oldest first
    TimePoint locked_until{};
  };
  static std::string Key(std::string_view profile_id, std::string_view client);
  void PruneLocked(TimePoint now);

  std::mutex mu_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The host part of a client address: "203.0.113.5:4711" -> "203.0.113.5",
// "[::1]:4711" -> "::1"; an address without a port is returned unchanged.
std::string ClientHost(std::string_view remote_addr);

}  // namespace kamvoral::auth
