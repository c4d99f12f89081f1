/*
 * Turns stop signals into a plain function call: while blocked they stay pending until the
 * watcher's sigwait takes one, and End wakes that same wait with SIGUSR1.
 */
#include "internal/base/signals.h"

#include <pthread.h>
#include <signal.h>

namespace kamvoral::signals {

namespace {
sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);  // wakes the watcher when the program ends otherwise
  return set;
}
}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopWatch::StopWatch(std::function<void(int)> on_stop)
    : thread_([on_stop = std::move(on_stop)](std::stop_token self) {
        const sigset_t set = StopSet();
        for (;;) {
          int sig = 0;
          if (sigwait(&set, &sig) != 0) continue;
          if (sig != SIGUSR1) {
            on_stop(sig);
            return;
          }
          // A SIGUSR1 that End did not send finds no stop request and is ignored.
          if (self.stop_requested()) return;
        }
      }) {}

void StopWatch::End() {
  if (!thread_.joinable()) return;
  // Comes before the signal, or the woken thread could see no request, wait again and hang the
  // join.
  thread_.request_stop();
  pthread_kill(thread_.native_handle(), SIGUSR1);
  thread_.join();
}

}  // namespace kamvoral::signals
