// The HTTP/1.1 server: one io_context per thread, each with its own acceptor on the port
// (SO_REUSEPORT), one coroutine per connection, keep-alive, read 15 s / write 15 s / idle 60 s
// deadlines (a request body: 15 s without a byte and a least average rate), and a graceful
// shutdown that stops accepting and lets running requests end.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/base/result.h"
#include "internal/http/router.h"

namespace kamvoral::http {

// A body of at least this many bytes has its handler run on the work threads whatever its
// route and method, as an offloaded route's is (an event stream it answers runs on the I/O
// thread as ever): reading a JSON document or a pasted table is linear in its size, and a 10 MB
// one takes up to a tenth of a second or more, which would hold up every other connection of
// its I/O thread. A write of such a body is a bulk write (work::Bulk): small writes waiting for
// the database meanwhile go first. Every request that may write (any method but GET and HEAD)
// runs on the work threads whatever its size, since it may wait for the database's lock.
inline constexpr uint64_t kOffloadBodyBytes = 16 * 1024;

struct ServerOptions {
  // For the request line and the header fields of the first request of a connection (later
  // requests: idle_timeout).
  std::chrono::milliseconds read_timeout{15000};
  std::chrono::milliseconds write_timeout{15000};
  std::chrono::milliseconds idle_timeout{60000};
  // A request body may pause for at most body_idle_timeout between bytes. Once body_grace has
  // passed it must also have come at body_min_rate bytes a second on average (0: no such
  // floor), so that a trickle of a byte now and then cannot hold a connection for days.
  std::chrono::milliseconds body_idle_timeout{15000};
  std::chrono::milliseconds body_grace{30000};
  uint64_t body_min_rate = 1024;
  // An event stream whose client takes nothing of what is written for this long is reset.
  std::chrono::milliseconds stream_stall_timeout{30000};
  int threads = 0;  // 0: hardware concurrency
};

// Raises the soft limit of open files to the hard limit, so that many open connections (idle
// event streams of many tabs) do not run the process out of descriptors at the usual 1024.
void RaiseOpenFileLimit();

class Server {
 public:
  explicit Server(std::shared_ptr<const Router> router, ServerOptions opts = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds all interfaces on port (0 picks a free port). Fails when the port is taken.
  Status Listen(int port);
  int Port() const;  // the bound port, after Listen

  // Serves until Shutdown; returns when the listeners are closed (running requests may still be
  // finishing). Call from one thread.
  Status Serve();

  // Stops accepting, closes idle connections, ends event streams and waits up to grace for
  // running requests. Returns true when all finished in time. Safe from any thread.
  bool Shutdown(std::chrono::milliseconds grace);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kamvoral::http
