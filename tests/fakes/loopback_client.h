// Test helper: a blocking client on a loopback socket that sends raw bytes and reads what the
// server answers, for tests that speak HTTP/1.1 by hand. Header only, for test binaries.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

namespace kamvoral::testing {

class LoopbackClient {
 public:
  // Connects to 127.0.0.1:port; every read waits at most `read_timeout_s` for a byte.
  explicit LoopbackClient(int port, int read_timeout_s = 5) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval tv{read_timeout_s, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~LoopbackClient() { Close(); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Whether the connection was made.
  bool ok() const { return ok_; }

  // Sends all of s as a client that does not wait for an answer would; false when the peer
  // refused the bytes (a reset or a closed connection).
  bool Send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Waits for the peer to end the connection (an end or a reset), reading and dropping what
  // comes; false when it is still open after the read time-out.
  bool Ends() {
    char tmp[4096];
    for (;;) {
      ssize_t n = ::read(fd_, tmp, sizeof tmp);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n < 0) return false;
    }
  }

  // Reads until `until` appears (or the connection ends, or a read times out) and hands out what
  // came up to and including it; the rest stays for the next read.
  std::string ReadUntil(std::string_view until) {
    while (buf_.find(until) == std::string::npos) {
      char tmp[4096];
      ssize_t n = ::read(fd_, tmp, sizeof tmp);
      if (n <= 0) break;
      buf_.append(tmp, static_cast<size_t>(n));
    }
    size_t pos = buf_.find(until);
    std::string out;
    if (pos == std::string::npos) {
      out.swap(buf_);
    } else {
      out = buf_.substr(0, pos + until.size());
      buf_.erase(0, pos + until.size());
    }
    return out;
  }

  // Whether anything has arrived, without waiting.
  bool Answered() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::string buf_;
};

}  // namespace kamvoral::testing
