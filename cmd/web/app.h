// setupApp: from configuration to a running application, in a fixed order, with one clean-up
// step that releases the long-lived parts (mailer, replication, database) in reverse.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "config/config.h"
#include "internal/base/result.h"
#include "internal/http/router.h"

namespace kamvoral::app {

struct App {
  std::shared_ptr<const http::Router> handler;
  // Runs the clean-up exactly once, however often it is called. The mail queue's drain is waited
  // for until drain_by at most. True when nothing it waited for was left running (a scan, a
  // delivery); a later call answers as the first did.
  std::function<bool(std::chrono::steady_clock::time_point drain_by)> cleanup;
  // Called once the server's grace period is over: lets running scans end until `until`, then
  // stops all long work (decodes, PDF readers, scans, AI calls).
  std::function<void(std::chrono::steady_clock::time_point until)> settle;
  // Called once the server listens, with its port (the digest's links need it).
  std::function<void(int port)> listening;
};

// Assembly failures carry a German sentence for the user's message box.
Result<App> SetupApp(std::stop_token root, const std::string& version, config::Config cfg);

}  // namespace kamvoral::app
