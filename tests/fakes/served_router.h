// Test helper: a router behind a real server on a free loopback port, serving from the moment it
// is made until it goes (a graceful shutdown of `grace`). Header only, for test binaries that
// link the server.
//
//   testing::ServedRouter served(router, /*threads=*/2);
//   LoopbackClient c(served.Port());
#pragma once

#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "internal/http/server.h"

namespace kamvoral::testing {

class ServedRouter {
 public:
  ServedRouter(std::shared_ptr<const http::Router> router, int threads,
               std::chrono::milliseconds grace = std::chrono::seconds(5))
      : server_(std::make_unique<http::Server>(std::move(router), http::ServerOptions{.threads = threads})), grace_(grace) {
    EXPECT_TRUE(server_->Listen(0));
    serving_ = std::async(std::launch::async, [this] { return server_->Serve(); });
  }
  ~ServedRouter() {
    server_->Shutdown(grace_);
    serving_.get();
  }
  ServedRouter(const ServedRouter&) = delete;
  ServedRouter& operator=(const ServedRouter&) = delete;

  int Port() const { return server_->Port(); }

 private:
  std::unique_ptr<http::Server> server_;
  std::chrono::milliseconds grace_;
  std::future<Status> serving_;
};

}  // namespace kamvoral::testing
