// Test helper: the SMTP sink (tests/fakes/smtp-sink.mjs) as a child process for the life of the
// object, and what it recorded. Header only, for test binaries (nlohmann_json, OpenSSL).
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/process.h"
#include "tests/fakes/tls_cert.h"

namespace kamvoral::testing {

struct SinkOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: a free port
  bool starttls = false;
  bool tls = false;  // TLS from the first byte
  bool auth = false;
  bool reject_rcpt = false;
  bool reject_data = false;
  bool hang = false;
  std::string key, cert;  // PEM files, for starttls and tls
};

class SMTPSink {
 public:
  // events: the file the sink appends its records to (created afresh).
  SMTPSink(std::string events, const SinkOptions& o) : events_(std::move(events)) {
    std::ofstream(events_, std::ios::trunc).flush();
    std::vector<std::string> args = {"node", std::string(KAMVORAL_SOURCE_DIR) + "/tests/fakes/smtp-sink.mjs",
                                     events_, "--host", o.host, "--port", std::to_string(o.port)};
    if (o.starttls) args.push_back("--starttls");
    if (o.tls) args.push_back("--tls");
    if (o.auth) args.push_back("--auth");
    if (o.reject_rcpt) args.push_back("--reject-rcpt");
    if (o.reject_data) args.push_back("--reject-data");
    if (o.hang) args.push_back("--hang");
    if (!o.key.empty()) args.insert(args.end(), {"--key", o.key, "--cert", o.cert});
    child_ = Spawn(args);
    std::string line = child_.ReadLine();
    if (line.rfind("listening ", 0) == 0) {
      port_ = std::atoi(line.c_str() + 10);
    } else {
      error_ = line.empty() ? "no answer from the sink" : line;
    }
  }
  ~SMTPSink() {
    if (child_.in >= 0) ::close(child_.in);
    child_.in = -1;
    child_.Kill(SIGTERM);
    child_.Wait();
  }
  SMTPSink(const SMTPSink&) = delete;
  SMTPSink& operator=(const SMTPSink&) = delete;

  int Port() const { return port_; }
  // Why it does not listen ("error EADDRINUSE"); empty when it does.
  const std::string& Error() const { return error_; }

  // Every record so far, in order.
  std::vector<nlohmann::json> Events() const {
    std::vector<nlohmann::json> out;
    std::ifstream f(events_);
    for (std::string line; std::getline(f, line);) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line, nullptr, false));
    }
    return out;
  }
  // The records of one type ("auth", "mail", "rcpt", "data", ...).
  std::vector<nlohmann::json> Of(const std::string& type) const {
    std::vector<nlohmann::json> out;
    for (auto& e : Events()) {
      if (e.is_object() && e.value("type", "") == type) out.push_back(e);
    }
    return out;
  }
  // The command lines the clients sent ("EHLO localhost", "STARTTLS", "MAIL FROM:<...>").
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (auto& e : Of("command")) out.push_back(e.value("line", ""));
    return out;
  }
  // The raw messages received.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    for (auto& e : Of("data")) out.push_back(e.value("raw", ""));
    return out;
  }
  // Waits until at least n messages arrived or the time is up; the messages so far.
  std::vector<std::string> WaitMessages(size_t n, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto m = Messages();
      if (m.size() >= n || std::chrono::steady_clock::now() > deadline) return m;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  std::string events_;
  Child child_;
  int port_ = 0;
  std::string error_;
};

// A key and certificate for the sink's addresses 127.0.0.1, 127.0.0.2 and localhost.
inline bool WriteSinkCertificate(const std::string& key, const std::string& cert) {
  return WriteSelfSignedCertificate(key, cert, "IP:127.0.0.1,IP:127.0.0.2,DNS:localhost");
}

}  // namespace kamvoral::testing
