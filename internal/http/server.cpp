// Transport: Asio/Beast live only in this file. Each worker thread runs its own io_context with
// its own acceptor on the shared port; a connection stays on the thread that accepted it.
#include <utility>  // before Asio: its awaitable.hpp needs std::exchange

#include "internal/http/server.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/base/strings.h"
#include "internal/base/work_pool.h"
#include "internal/http/request_reader.h"
#include "internal/http/stream.h"

namespace kamvoral::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// What shutdown needs to reach in a live connection; touched only on the worker's thread.
struct ConnState {
  beast::tcp_stream* stream = nullptr;
  bool idle = true;                 // waiting for the next request
  EventStream* events = nullptr;    // set while an event stream runs
  asio::steady_timer* tick = nullptr;
  std::shared_ptr<Cancel> cancel;
};

struct Worker {
  asio::io_context ioc{1};
  std::optional<tcp::acceptor> acceptor;
  std::set<ConnState*> conns;
  std::thread thread;
};

// Bytes asked of the socket at once: for a body, and for a request's head (a few hundred bytes
// mostly: the room asked for is cleared first, on every read).
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kHeadReadChunk = 8 * 1024;

// After an answer given before the body was read (a refusal, 413), the rest of the body is read
// and dropped before the connection closes, so that the client, still sending, reads the answer
// instead of a reset: for at most this long in all, this long without a byte, and this many
// times the route's limit.
constexpr auto kLingerTime = std::chrono::seconds(30);
constexpr auto kLingerIdle = std::chrono::seconds(5);
constexpr uint64_t kLingerMinBytes = 1 << 20;

// The send buffer of an event stream's socket (the kernel doubles it for its bookkeeping).
constexpr int kStreamSendBuffer = 64 * 1024;

// Whether a handler set a header that frames the message itself; Beast then writes the answer.
bool OwnFraming(const Headers& h) {
  return h.Has("Connection") || h.Has("Content-Length") || h.Has("Transfer-Encoding");
}

// Status line, fields in their order, then what keep_alive and prepare_payload add in Beast:
// "Connection: close" (HTTP/1.1) or "Connection: keep-alive" (HTTP/1.0), then Content-Length.
std::string ResponseHead(int status, int version, const Headers& headers, bool keep_alive, size_t body_size) {
  std::string head;
  head.reserve(256);
  head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  char code[4] = {static_cast<char>('0' + status / 100 % 10), static_cast<char>('0' + status / 10 % 10),
                  static_cast<char>('0' + status % 10), ' '};
  head.append(code, 4);
  head += bhttp::obsolete_reason(static_cast<bhttp::status>(status));
  head += "\r\n";
  for (const auto& [k, v] : headers.All()) {
    head += k;
    head += ": ";
    head += v;
    head += "\r\n";
  }
  if (version >= 11 && !keep_alive) head += "Connection: close\r\n";
  if (version < 11 && keep_alive) head += "Connection: keep-alive\r\n";
  head += "Content-Length: ";
  head += std::to_string(body_size);
  head += "\r\n\r\n";
  return head;
}

void Refuse(Response& res, int status) {
  res.Text(status, status == 414   ? "request target too long"
                   : status == 400 ? "chunk size line or trailer section too long"
                                   : "request header fields too large");
}

// A failed accept (out of descriptors, mostly) leaves the connection waiting in the backlog, so
// the next accept fails at once again: each worker waits before it tries again, longer after each
// failure up to a second, and all workers together log at most one line a second, with the count
// of failures since the last line.
constexpr auto kAcceptFirstBackoff = std::chrono::milliseconds(5);
constexpr auto kAcceptMaxBackoff = std::chrono::milliseconds(1000);
constexpr auto kAcceptLogEvery = std::chrono::seconds(1);

class AcceptFailures {
 public:
  void Note(const boost::system::error_code& ec) {
    std::lock_guard lock(mu_);
    count_++;
    const auto now = std::chrono::steady_clock::now();
    if (logged_ && now - *logged_ < kAcceptLogEvery) return;
    log::Warn("http: accept failed", {{"error", ec.message()}, {"count", count_}});
    logged_ = now;
    count_ = 0;
  }

 private:
  std::mutex mu_;
  std::optional<std::chrono::steady_clock::time_point> logged_;
  long long count_ = 0;
};

// Whether a request may write: every method but GET and HEAD. Its handler runs on the writing
// threads, where a wait for the write lock (behind an import being written) holds up no other
// connection of its I/O thread.
bool MayWrite(const Request& req) { return req.method != "GET" && req.method != "HEAD"; }

}  // namespace

void RaiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  const rlim_t was = lim.rlim_cur;
  lim.rlim_cur = lim.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) {
    log::Warn("open file limit not raised", {{"error", std::strerror(errno)}, {"limit", static_cast<long long>(was)}});
  }
}


struct Server::Impl {
  std::shared_ptr<const Router> router;
  AcceptFailures accept_failures;
  ServerOptions opts;
  std::vector<std::unique_ptr<Worker>> workers;
  int port = 0;

  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;        // guarded by mu
  std::atomic<bool> stop_flag{false};
  std::atomic<int> active{0};   // requests between head read and response written
  std::atomic<int> open_conns{0};
  bool started = false;
  int offloaded = 0;            // handlers running on the work threads; guarded by mu

  void ServeRequest(Request& req, Response& res);
  // Runs fn on one of pool's threads; the coroutine sleeps meanwhile.
  awaitable<void> OffIO(Worker& w, work::Pool& pool, std::function<void()> fn);

  awaitable<void> Accept(Worker& w);
  awaitable<void> Session(Worker& w, tcp::socket sock);
  awaitable<RequestReader::Step> Pump(beast::tcp_stream& stream, std::string& in, RequestReader& rd,
                                      std::optional<std::chrono::steady_clock::time_point> body_began = {});
  awaitable<bool> RunStream(Worker& w, ConnState& st, std::shared_ptr<beast::tcp_stream> stream,
                            Request& req, Response& res);
  awaitable<void> WriteFile(beast::tcp_stream& stream, const Request& req, const Response& res, bool& keep_alive,
                            boost::system::error_code& ec);
  void Stop();
};

Server::Server(std::shared_ptr<const Router> router, ServerOptions opts) : impl_(new Impl) {
  impl_->router = std::move(router);
  impl_->opts = opts;
  int n = opts.threads > 0 ? opts.threads : static_cast<int>(std::thread::hardware_concurrency());
  if (n < 1) n = 1;
  for (int i = 0; i < n; i++) impl_->workers.push_back(std::make_unique<Worker>());
}

Server::~Server() {
  impl_->Stop();
  {
    // An offloaded handler still refers to its connection's io_context when it ends.
    std::unique_lock lock(impl_->mu);
    impl_->cv.wait(lock, [&] { return impl_->offloaded == 0; });
  }
  for (auto& w : impl_->workers) {
    w->ioc.stop();
    if (w->thread.joinable()) w->thread.join();
  }
}

int Server::Port() const { return impl_->port; }

Status Server::Listen(int port) {
  if (port < 0 || port > 65535) {
    return Fail(fmt::format("listen tcp :{}: address {}: invalid port", port, port));
  }
  boost::system::error_code ec;
  auto fail = [&](std::string_view what) {
    std::string cause = ec.message();
    if (!cause.empty()) cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
    return Fail(fmt::format("listen tcp :{}: {}: {}", port, what, cause));
  };
  tcp::endpoint ep(asio::ip::address_v6::any(), static_cast<unsigned short>(port));
  bool v6 = true;
  {
    // Probe without SO_REUSEPORT: a port held by anyone (another instance included) refuses it.
    asio::io_context probe_ctx;
    tcp::acceptor probe(probe_ctx);
    probe.open(ep.protocol(), ec);
    if (ec) {
      v6 = false;
      ep = tcp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(port));
      probe.open(ep.protocol(), ec);
      if (ec) return fail("socket");
    }
    if (v6) probe.set_option(asio::ip::v6_only(false), ec);
    if (port != 0) {
      probe.set_option(asio::socket_base::reuse_address(true), ec);
      probe.bind(ep, ec);
      if (ec) return fail("bind");
    }
  }
  for (auto& w : impl_->workers) {
    tcp::acceptor a(w->ioc);
    a.open(ep.protocol(), ec);
    if (ec) return fail("socket");
    if (v6) a.set_option(asio::ip::v6_only(false), ec);
    a.set_option(asio::socket_base::reuse_address(true), ec);
    int one = 1;
    ::setsockopt(a.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    a.bind(ep, ec);
    if (ec) return fail("bind");
    a.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen");
    if (ep.port() == 0) ep.port(a.local_endpoint().port());  // the others join the chosen port
    w->acceptor.emplace(std::move(a));
  }
  impl_->port = ep.port();
  return Ok();
}

Status Server::Serve() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return Ok();
    impl_->started = true;
  }
  for (auto& w : impl_->workers) {
    Worker* wp = w.get();
    asio::co_spawn(wp->ioc, impl_->Accept(*wp), asio::detached);
    wp->thread = std::thread([wp] {
      work::ServingConnections serving;
      for (;;) {
        try {
          wp->ioc.run();
          return;
        } catch (const std::exception& e) {
          log::Error("http: worker failed", {{"error", e.what()}});
        }
      }
    });
  }
  std::unique_lock lock(impl_->mu);
  impl_->cv.wait(lock, [&] { return impl_->stopping; });
  return Ok();
}

void Server::Impl::Stop() {
  {
    std::lock_guard lock(mu);
    if (stopping) return;
    stopping = true;
    stop_flag = true;
  }
  cv.notify_all();
  for (auto& w : workers) {
    Worker* wp = w.get();
    asio::post(wp->ioc, [wp] {
      boost::system::error_code ec;
      if (wp->acceptor) wp->acceptor->close(ec);
      for (ConnState* c : wp->conns) {
        if (c->events) {
          c->events->MarkGone();
          if (c->cancel) c->cancel->Trigger();
          if (c->tick) c->tick->cancel();
        } else if (c->idle && c->stream) {
          c->stream->socket().shutdown(tcp::socket::shutdown_both, ec);
          c->stream->socket().close(ec);
        }
      }
    });
  }
}

bool Server::Shutdown(std::chrono::milliseconds grace) {
  impl_->Stop();
  auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (impl_->open_conns.load() == 0 || (!impl_->started)) return true;
    if (impl_->active.load() == 0) {
      // Only idle connections remain; they are being closed right now.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (impl_->active.load() == 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return impl_->active.load() == 0;
}

awaitable<void> Server::Impl::Accept(Worker& w) {
  asio::steady_timer pause(w.ioc);
  std::chrono::milliseconds backoff{0};
  for (;;) {
    boost::system::error_code ec;
    tcp::socket sock = co_await w.acceptor->async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) {
      if (stop_flag || ec == asio::error::operation_aborted || !w.acceptor->is_open()) co_return;
      // Passing (too many open files, an aborted handshake): wait a little, then accept again.
      accept_failures.Note(ec);
      backoff = backoff.count() == 0 ? kAcceptFirstBackoff : std::min(backoff * 2, kAcceptMaxBackoff);
      pause.expires_after(backoff);
      co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
      if (stop_flag) co_return;
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    if (stop_flag) co_return;
    sock.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(w.ioc, Session(w, std::move(sock)), asio::detached);
  }
}

// The deadline of the next read of a body that began at `began`: a pause of at most
// body_idle_timeout, and, after body_grace, on average body_min_rate bytes a second.
std::chrono::steady_clock::time_point BodyDeadline(const ServerOptions& o, std::chrono::steady_clock::time_point began,
                                                   uint64_t received) {
  const auto idle = std::chrono::steady_clock::now() + o.body_idle_timeout;
  if (o.body_min_rate == 0) return idle;
  // Bodies are bounded by their route's limit, far below where this would overflow.
  const auto earned = std::chrono::milliseconds(static_cast<int64_t>(received * 1000 / o.body_min_rate));
  return std::min(idle, began + o.body_grace + earned);
}

// Reads from the socket into `in` until the reader has a step other than "more". A failed or
// timed-out read ends the request unread (kBad). With body_began, each read of the body has the
// deadline of BodyDeadline; otherwise the stream's deadline stands as set.
awaitable<RequestReader::Step> Server::Impl::Pump(beast::tcp_stream& stream, std::string& in, RequestReader& rd,
                                                  std::optional<std::chrono::steady_clock::time_point> body_began) {
  for (;;) {
    const RequestReader::Step step = rd.Feed(in);
    if (step != RequestReader::Step::kMore) co_return step;
    if (body_began) {
      const auto deadline = BodyDeadline(opts, *body_began, rd.BodyBytes());
      if (deadline <= std::chrono::steady_clock::now()) co_return RequestReader::Step::kBad;
      stream.expires_at(deadline);
    }
    const size_t had = in.size();
    const size_t chunk = body_began ? kReadChunk : kHeadReadChunk;
    in.resize(had + chunk);
    boost::system::error_code ec;
    const size_t n = co_await stream.async_read_some(asio::buffer(in.data() + had, chunk),
                                                     asio::redirect_error(use_awaitable, ec));
    in.resize(had + n);
    if (ec == asio::error::eof) co_return rd.FeedEof();
    if (ec) co_return RequestReader::Step::kBad;
  }
}

awaitable<void> Server::Impl::Session(Worker& w, tcp::socket sock) {
  using Step = RequestReader::Step;
  open_conns++;
  auto stream = std::make_shared<beast::tcp_stream>(std::move(sock));
  ConnState st;
  st.stream = stream.get();
  w.conns.insert(&st);
  std::string remote;
  {
    boost::system::error_code ec;
    auto ep = stream->socket().remote_endpoint(ec);
    if (!ec) {
      auto addr = ep.address();
      if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
      remote = addr.is_v6() ? fmt::format("[{}]:{}", addr.to_string(), ep.port())
                            : fmt::format("{}:{}", addr.to_string(), ep.port());
    }
  }
  std::string in;  // bytes read from the socket and not yet parsed
  bool first = true;
  // Set when an answer went out before the body was read: the client may still be sending.
  std::optional<uint64_t> linger;
  for (;;) {
    boost::system::error_code ec;
    st.idle = true;
    if (stop_flag) break;
    RequestReader rd;
    stream->expires_after(first ? opts.read_timeout : opts.idle_timeout);
    first = false;
    Step step = co_await Pump(*stream, in, rd);
    if (step != Step::kHead && step != Step::kRefused) break;
    st.idle = false;
    active++;
    struct ActiveGuard {
      std::atomic<int>& n;
      ~ActiveGuard() { n--; }
    } guard{active};

    if (step == Step::kRefused) {
      const int refused = rd.RefusedStatus();
      Response res;
      Refuse(res, refused);
      linger = kLingerMinBytes;
      stream->expires_after(opts.write_timeout);
      bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), 11};
      for (const auto& [k, v] : res.headers.All()) out.insert(k, v);
      out.body() = std::move(res.body);
      out.keep_alive(false);
      out.prepare_payload();
      co_await bhttp::async_write(*stream, out, asio::redirect_error(use_awaitable, ec));
      log::Info("request refused", {{"status", refused}, {"remote", remote}});
      break;
    }
    Request& req = rd.request();
    req.remote_addr = remote;
    req.peer_addr = remote;
    bool keep_alive = rd.KeepAlive();
    Response res;
    bool early = false;  // answered before the body was read
    if (rd.HasBody()) {
      const uint64_t limit = router->BodyLimit(req);
      if (router->ServeHead(req, res)) {
        early = true;
      } else {
        rd.BeginBody(limit, router->MemoryBudget(req));
        if (req.version >= 11 && str::EqualsFold(req.Header("Expect"), "100-continue") &&
            !(rd.ContentLength() && *rd.ContentLength() > limit)) {
          // A client that waits to be asked for its body is asked now that nothing refused it.
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          stream->expires_after(opts.write_timeout);
          co_await asio::async_write(*stream, asio::buffer(kContinue.data(), kContinue.size()),
                                     asio::redirect_error(use_awaitable, ec));
          if (ec) break;
        }
        // The body is bounded by the route's limit and by its pace, not by one deadline for the
        // whole: a phone on a weak link may need minutes for a photo.
        step = co_await Pump(*stream, in, rd, std::chrono::steady_clock::now());
        if (step == Step::kTooLarge) {
          res.Text(413, router->TooLargeText(req));
          early = true;
        } else if (step == Step::kRefused) {
          Refuse(res, rd.RefusedStatus());
          early = true;
        } else if (step != Step::kDone) {
          break;
        }
      }
      if (early) {
        keep_alive = false;
        linger = std::max(2 * limit, kLingerMinBytes);
      }
    } else {
      rd.Feed(in);
    }
    if (early) {
      // The answer is the refusal above.
    } else if (rd.SpillFailed()) {
      log::Error("http: request body spill failed", {{"error", std::strerror(errno)}, {"path", req.path}});
      res.Text(500, "Internal server error");
      keep_alive = false;
    } else if (MayWrite(req)) {
      // A large body is a bulk write (an import, a batch): small writes waiting for the
      // database's lock meanwhile go first.
      const bool bulk = rd.BodyBytes() >= kOffloadBodyBytes;
      co_await OffIO(w, work::Writes(), [&] {
        work::Bulk mark(bulk);
        ServeRequest(req, res);
      });
    } else if (router->Offloaded(req) || rd.BodyBytes() >= kOffloadBodyBytes) {
      // A page kept from before is answered here; one that must be built is built elsewhere.
      if (!router->ServeKept(req, res)) co_await OffIO(w, work::Reads(), [&] { ServeRequest(req, res); });
    } else {
      ServeRequest(req, res);
    }

    if (res.stream) {
      // A stream reads no further request: the read buffer, grown for the head, goes now
      // rather than staying with every open tab.
      std::string().swap(in);
      st.cancel = req.cancel;
      co_await RunStream(w, st, stream, req, res);
      break;
    }

    if (stop_flag) keep_alive = false;
    stream->expires_after(opts.write_timeout);
    bool head = req.method == "HEAD";
    if (head || res.status == 204 || res.status == 304) {
      bhttp::response<bhttp::empty_body> out{static_cast<bhttp::status>(res.status), req.version};
      for (const auto& [k, v] : res.headers.All()) out.insert(k, v);
      if (head && res.status != 204 && res.status != 304 && !res.headers.Has("Content-Length")) {
        out.content_length(res.file ? res.file->size() : res.body.size());
      }
      out.keep_alive(keep_alive);
      bhttp::response_serializer<bhttp::empty_body> sr{out};
      co_await bhttp::async_write_header(*stream, sr, asio::redirect_error(use_awaitable, ec));
    } else if (res.file) {
      co_await WriteFile(*stream, req, res, keep_alive, ec);
    } else if (!OwnFraming(res.headers)) {
      // The usual answer: its head written here, as Beast's serializer would write it.
      std::string head = ResponseHead(res.status, req.version, res.headers, keep_alive, res.body.size());
      std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(res.body)};
      co_await asio::async_write(*stream, parts, asio::redirect_error(use_awaitable, ec));
    } else {
      bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), req.version};
      for (const auto& [k, v] : res.headers.All()) out.insert(k, v);
      out.body() = std::move(res.body);
      out.keep_alive(keep_alive);
      out.prepare_payload();
      co_await bhttp::async_write(*stream, out, asio::redirect_error(use_awaitable, ec));
    }
    if (ec || !keep_alive) break;
  }
  w.conns.erase(&st);
  boost::system::error_code ec;
  stream->socket().shutdown(tcp::socket::shutdown_send, ec);
  if (linger && !ec) {
    // Closing with unread bytes would reset the connection, and the reset can overtake the
    // answer on its way: read on and drop what comes, until the client is done or a bound is met.
    const auto until = std::chrono::steady_clock::now() + kLingerTime;
    char scratch[16384];
    uint64_t drained = 0;
    while (drained < *linger) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until || stop_flag) break;
      stream->expires_after(std::min<std::chrono::steady_clock::duration>(kLingerIdle, until - now));
      size_t n = co_await stream->async_read_some(asio::buffer(scratch), asio::redirect_error(use_awaitable, ec));
      if (ec) break;
      drained += n;
    }
  }
  stream->socket().close(ec);
  open_conns--;
}

// A body kept in a file goes out a piece at a time, each piece under its own write deadline: a
// slow client holds one piece in memory, never the file, and a stalled one is cut off.
awaitable<void> Server::Impl::WriteFile(beast::tcp_stream& stream, const Request& req, const Response& res,
                                        bool& keep_alive, boost::system::error_code& ec) {
  const uint64_t size = res.file->size();
  std::string head = ResponseHead(res.status, req.version, res.headers, keep_alive, size);
  co_await asio::async_write(stream, asio::buffer(head), asio::redirect_error(use_awaitable, ec));
  std::vector<char> piece(64 << 10);
  uint64_t sent = 0;
  while (!ec && sent < size) {
    long n = res.file->Read(sent, piece.data(), static_cast<size_t>(std::min<uint64_t>(piece.size(), size - sent)));
    if (n <= 0) {
      log::Error("http: read response file", {{"error", n < 0 ? std::strerror(errno) : "file ended early"},
                                              {"path", req.path}});
      break;
    }
    stream.expires_after(opts.write_timeout);
    co_await asio::async_write(stream, asio::buffer(piece.data(), static_cast<size_t>(n)),
                               asio::redirect_error(use_awaitable, ec));
    sent += static_cast<uint64_t>(n);
  }
  // A body cut short ends the connection, so the client sees that it is short.
  if (sent < size) keep_alive = false;
}

void Server::Impl::ServeRequest(Request& req, Response& res) {
  try {
    router->Serve(req, res);
  } catch (const std::exception& e) {
    log::Error("http: handler failed", {{"error", e.what()}, {"path", req.path}});
    res = Response{};
    res.Text(500, "Internal server error");
  }
}

// The coroutine sleeps on a timer that the work thread cancels, through the connection's
// io_context, once fn has run. What fn refers to stays in the coroutine's frame, which lives on
// while it sleeps: the server is not torn down while fn runs (see ~Server).
awaitable<void> Server::Impl::OffIO(Worker& w, work::Pool& pool, std::function<void()> fn) {
  auto done = std::make_shared<asio::steady_timer>(w.ioc, asio::steady_timer::time_point::max());
  {
    std::lock_guard lock(mu);
    offloaded++;
  }
  pool.Post([this, fn = std::move(fn), done, ex = w.ioc.get_executor()]() mutable {
    fn();
    fn = nullptr;
    asio::post(ex, [done] { done->cancel(); });
    done.reset();  // the timer belongs to the io_context: never the last to go from here
    {
      std::lock_guard lock(mu);
      offloaded--;
    }
    cv.notify_all();
  });
  boost::system::error_code ec;
  co_await done->async_wait(asio::redirect_error(use_awaitable, ec));
}

awaitable<bool> Server::Impl::RunStream(Worker& w, ConnState& st,
                                        std::shared_ptr<beast::tcp_stream> stream, Request& req,
                                        Response& res) {
  boost::system::error_code ec;
  auto handler = res.stream;
  auto events_owner = std::make_shared<EventStream>();
  EventStream& events = *events_owner;
  auto timer = std::make_shared<asio::steady_timer>(w.ioc);
  asio::steady_timer& tick = *timer;
  st.events = &events;
  st.tick = &tick;
  // A wake from any thread ends the sleep of a TickOnWake stream on this connection's thread.
  auto sleeping = std::make_shared<bool>(false);
  events.SetWaker([timer, sleeping, ex = w.ioc.get_executor()] {
    asio::post(ex, [timer, sleeping] {
      if (*sleeping) timer->cancel();
    });
  });
  const bool off_io = handler->OffIO();
  // Runs one call of the handler where it asks to run; a call that throws is logged under what.
  auto call = [&](const char* what, std::function<void()> fn) -> awaitable<bool> {
    bool ok = true;
    auto guarded = [&] {
      try {
        fn();
      } catch (const std::exception& e) {
        log::Error(what, {{"error", e.what()}});
        ok = false;
      }
    };
    if (off_io) {
      co_await OffIO(w, work::Reads(), guarded);
    } else {
      guarded();
    }
    co_return ok;
  };

  bhttp::response<bhttp::empty_body> head{static_cast<bhttp::status>(res.status), req.version};
  for (const auto& [k, v] : res.headers.All()) head.insert(k, v);
  if (!head.count(bhttp::field::content_type)) head.set(bhttp::field::content_type, "text/event-stream");
  if (!head.count(bhttp::field::cache_control)) head.set(bhttp::field::cache_control, "no-cache");
  head.chunked(true);
  head.keep_alive(false);
  stream->expires_after(opts.write_timeout);
  bhttp::response_serializer<bhttp::empty_body> sr{head};
  co_await bhttp::async_write_header(*stream, sr, asio::redirect_error(use_awaitable, ec));
  // The write deadline is lifted for the life of the stream. Its socket holds a bounded send
  // queue: an event stream sends a batch now and then, and a client that stops reading ties up
  // no more than this in the kernel until it is reset.
  stream->expires_never();
  {
    boost::system::error_code ignored;
    stream->socket().set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
  }

  // A read on the socket notices a client that has gone away (EOF or reset).
  auto gone = std::make_shared<std::atomic<bool>>(false);
  if (!ec) {
    auto cancel = req.cancel;
    asio::co_spawn(
        w.ioc,
        [stream, gone, cancel, timer, events_owner]() -> awaitable<void> {
          char byte[256];
          boost::system::error_code rec;
          for (;;) {
            co_await stream->socket().async_read_some(asio::buffer(byte),
                                                      asio::redirect_error(use_awaitable, rec));
            if (rec) break;
          }
          if (!gone->exchange(true)) {
            events_owner->MarkGone();
            cancel->Trigger();
            timer->cancel();
          }
        },
        asio::detached);
  }

  // Writes one chunk of the body: its size line, the bytes, the line end. A client that takes
  // none of them for the stall time is stuck (it stopped reading): the connection is reset,
  // which drops what the kernel still holds for it, and the stream ends.
  auto stalled = std::make_shared<bool>(false);
  auto write_chunk = [&](std::string_view data, bool last = false) -> awaitable<void> {
    const std::string size_line = data.empty() ? std::string() : fmt::format("{:x}\r\n", data.size());
    static constexpr std::string_view kEnd = "\r\n";
    static constexpr std::string_view kLast = "0\r\n\r\n";
    const std::array<asio::const_buffer, 4> parts{
        asio::buffer(size_line), asio::buffer(data.data(), data.size()),
        asio::buffer(data.empty() ? std::string_view() : kEnd), asio::buffer(last ? kLast : std::string_view())};
    beast::buffers_suffix<std::array<asio::const_buffer, 4>> rest(parts);
    asio::steady_timer stall(w.ioc);
    while (asio::buffer_size(rest) > 0 && !ec) {
      stall.expires_after(opts.stream_stall_timeout);
      stall.async_wait([stream, stalled](boost::system::error_code e) {
        if (e) return;
        *stalled = true;
        boost::system::error_code ignored;
        stream->socket().set_option(asio::socket_base::linger(true, 0), ignored);
        stream->socket().close(ignored);
      });
      size_t n = co_await stream->async_write_some(rest, asio::redirect_error(use_awaitable, ec));
      stall.cancel();
      rest.consume(n);
    }
    if (ec) {
      if (*stalled) {
        log::Info("http: event stream closed, its client took nothing for too long", {{"remote", req.remote_addr}});
      }
      events.MarkGone();
      req.cancel->Trigger();
    }
  };
  // Sends bytes of a flush: as they are, or through the handler's encoder a slice at a time, so
  // that a stream holds one slice of a long render in its coded form, never all of it.
  auto send = [&](std::string_view data) -> awaitable<void> {
    if (!handler->Encodes()) {
      if (!data.empty() && !events.Gone()) co_await write_chunk(data);
      co_return;
    }
    for (size_t at = 0; at < data.size() && !events.Gone(); at += kEncodeSlice) {
      std::string wire;
      const std::string_view slice = data.substr(at, kEncodeSlice);
      if (!co_await call("http: stream encode failed", [&] { wire = handler->Encode(std::string(slice)); })) {
        events.MarkGone();
        req.cancel->Trigger();
        co_return;
      }
      if (!wire.empty() && !events.Gone()) co_await write_chunk(wire);
    }
  };
  auto flush = [&]() -> awaitable<void> {
    const std::string data = events.TakePending();
    co_await send(data);
    // The latest event is taken only once the bytes before it are out: one that comes meanwhile
    // replaces it unsent.
    if (std::shared_ptr<const std::string> latest = events.TakeLatest()) co_await send(*latest);
  };

  if (ec) {
    events.MarkGone();
  } else {
    if (!co_await call("http: stream open failed", [&] { handler->OnOpen(events); })) events.Close();
    co_await flush();
    const bool on_wake = handler->TickOnWake();
    while (!events.Gone() && !(events.Closing() && !events.HasPending())) {
      boost::system::error_code tec;
      if (on_wake && !events.Closing()) {
        // Sleep until woken; then gather for one interval before the tick.
        if (!events.TakeWoken()) {
          tick.expires_at(asio::steady_timer::time_point::max());
          *sleeping = true;
          if (!events.TakeWoken()) co_await tick.async_wait(asio::redirect_error(use_awaitable, tec));
          *sleeping = false;
          if (events.Gone()) break;
          events.TakeWoken();
        }
        co_await flush();
      }
      tick.expires_after(handler->TickInterval());
      co_await tick.async_wait(asio::redirect_error(use_awaitable, tec));
      if (events.Gone()) break;
      if (!events.Closing()) {
        if (!co_await call("http: stream tick failed", [&] { handler->OnTick(events); })) events.Close();
      }
      co_await flush();
    }
    if (!events.Gone()) {
      std::string tail;
      co_await call("http: stream finish failed", [&] { tail = handler->Finish(); });
      co_await write_chunk(tail, /*last=*/true);
    }
  }
  events.MarkGone();
  events.SetWaker(nullptr);
  req.cancel->Trigger();
  gone->store(true);
  st.events = nullptr;
  st.tick = nullptr;
  // Ends the watching read; the stream object outlives it through the shared pointer.
  stream->socket().cancel(ec);
  co_await call("http: stream close failed", [&] { handler->OnClose(); });
  co_return true;
}

}  // namespace kamvoral::http
