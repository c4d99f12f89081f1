/*
 * Keeps one stop source for the whole process, reached only under the mutex because Reset replaces
 * it.
 */
#include "internal/base/work.h"

#include <mutex>

namespace kamvoral::work {
namespace {

std::mutex mu;
std::stop_source& Source() {
  static std::stop_source source;
  return source;
}

}  // namespace

void RequestStop() {
  std::lock_guard lock(mu);
  Source().request_stop();
}

bool Stopping() {
  std::lock_guard lock(mu);
  return Source().stop_requested();
}

std::stop_token StopToken() {
  std::lock_guard lock(mu);
  return Source().get_token();
}

namespace testing {
void Reset() {
  std::lock_guard lock(mu);
  // Tokens handed out earlier stay tied to the old source.
  Source() = std::stop_source();
}
}  // namespace testing

}  // namespace kamvoral::work
