// The program's entry: logging, the root stop signal, configuration and flags, assembly, the
// listener, serving, the shutdown watcher and the (headless) tray on the main thread.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "cmd/web/app.h"
#include "config/config.h"
#include "internal/base/files.h"
#include "internal/base/log.h"
#include "internal/base/memory.h"
#include "internal/base/signals.h"
#include "internal/http/server.h"
#include "internal/i18n/bundle.h"
#include "internal/tray/tray.h"

#ifndef KAMVORAL_VERSION
#define KAMVORAL_VERSION "dev"
#endif

namespace kamvoral {
namespace {

constexpr const char* kErrorCaption = "Kamvoral – Fehler";
constexpr std::chrono::seconds kGrace{5};         // running requests may end within it
constexpr std::chrono::milliseconds kExitBound{9500};  // from the stop to the end of the process
// The mail queue's drain ends this long before the bound: replication and the database close
// after it, and its time-out is logged while the process still lives.
constexpr std::chrono::milliseconds kAfterDrain{1000};

// Ends the process at once, without running destructors: what still runs (a handler deep in a
// computation, a delivery waiting for its server) ends with it. The line is written only when
// the output takes it without waiting, since a reader that stopped reading must not hold up
// the end.
[[noreturn]] void EndNow() {
  log::WriteIfReady(log::Level::Warn, "shutdown: work still running; the process ends now");
  std::_Exit(0);
}

int Main(int argc, char** argv) {
  signals::BlockStopSignals();  // SIGINT and SIGTERM stop the root (below)
  signal(SIGPIPE, SIG_IGN);
  files::KeepPrivate();  // the database, its companions and every scratch file: 0600
  memory::ReturnLargeBlocks();

  std::stop_source root;
  log::SetLevel(log::Level::Info);

  config::Config cfg = config::Load();
  std::vector<std::string> args(argv + 1, argv + argc);
  config::FlagResult flags = config::ParseFlags(cfg, args);
  if (flags.kind == config::FlagResult::Help) {
    std::fputs(flags.usage.c_str(), stderr);
    return 0;
  }
  if (flags.kind == config::FlagResult::Error) {
    std::fprintf(stderr, "%s\n%s", flags.message.c_str(), flags.usage.c_str());
    return 2;
  }
  const std::string version = KAMVORAL_VERSION;
  if (flags.version) {
    std::printf("kamvoral version %s\n", version.c_str());
    return 0;
  }

  http::RaiseOpenFileLimit();
  signals::StopWatch stop_signals([root](int) mutable { root.request_stop(); });
  auto platform = tray::NewPlatform();

  log::Info("starting kamvoral", {{"version", version}, {"db", cfg.DBPath}});

  auto fatal = [&](const std::string& text) {
    platform->MessageBox(text, kErrorCaption, tray::BoxStyle::Error);
    root.request_stop();
    stop_signals.End();
    return 1;  // a failed start is a failure for service managers too
  };

  if (auto st = i18n::LoadBundle(); !st) return fatal(st.error().message);

  auto assembled = app::SetupApp(root.get_token(), version, cfg);
  if (!assembled) return fatal(assembled.error().message);
  app::App application = std::move(*assembled);

  http::Server server(application.handler);
  if (auto st = server.Listen(static_cast<int>(cfg.Port)); !st) {
    application.cleanup(std::chrono::steady_clock::time_point::max());
    if (cfg.Port != 0) {
      return fatal(fmt::format("Port {} konnte nicht gebunden werden (läuft das Programm schon?): {}",
                               cfg.Port, st.error().message));
    }
    return fatal(fmt::format("Kein freier Port gefunden: {}", st.error().message));
  }
  const std::string shown = fmt::format("http://localhost:{}", server.Port());
  if (application.listening) application.listening(server.Port());

  // The watcher starts the graceful shutdown; the serving task waits for it before cleaning up,
  // so the database closes only after running requests ended or the grace period ran out.
  // The watcher hands the serving task the time of the stop once running requests have ended
  // or the grace period is over, and notes whether requests were left running.
  std::promise<std::chrono::steady_clock::time_point> drained;
  std::shared_future<std::chrono::steady_clock::time_point> drained_f = drained.get_future().share();
  std::atomic<bool> left_running{false};
  std::jthread watcher([&, token = root.get_token()] {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, token, [] { return false; });
    const auto stopped = std::chrono::steady_clock::now();
    // Whatever still runs, the process ends within kExitBound of the stop: work that neither
    // ends nor gives up by then ends with it. Started before anything is logged, since a log
    // write may wait for its reader.
    std::thread([stopped] {
      std::this_thread::sleep_until(stopped + kExitBound);
      EndNow();
    }).detach();
    log::Info("shutting down server...");
    const auto grace_end = stopped + kGrace;
    server.Shutdown(kGrace);
    // After the grace period long work gives up: decodes, PDF readers, scans and AI calls.
    application.settle(grace_end);
    if (!server.Shutdown(std::chrono::seconds(2))) {
      log::Warn("shutdown: requests still running after the grace period");
      left_running = true;
    }
    drained.set_value(stopped);
  });

  std::promise<Status> result;
  std::future<Status> result_f = result.get_future();
  std::jthread serving([&] {
    log::Info("server listening", {{"addr", fmt::format("[::]:{}", server.Port())}});
    if (cfg.OpenBrowser && !tray::HasDisplay()) {
      log::Info("no display to open a browser on; open the address in one", {{"url", shown}});
    } else if (cfg.OpenBrowser) {
      if (auto st = platform->OpenURL(shown); !st) {
        log::Warn("failed to open browser", {{"error", st.error().message}});
      }
    }
    Status st = server.Serve();
    const auto stopped = drained_f.get();
    if (!application.cleanup(stopped + kExitBound - kAfterDrain)) left_running = true;
    result.set_value(st);
  });

  // Without a tray, the main thread waits for the root stop and then for the serving result.
  std::stop_callback quit_tray(root.get_token(), [&] { platform->Quit(); });
  platform->Run(
      [&] {
        tray::TrayContent c;
        c.title = "Kamvoral";
        c.tooltip = "Kamvoral · " + shown;
        c.items.push_back({"Im Browser öffnen", shown, [&] { (void)platform->OpenURL(shown); }});
        c.items.push_back({"Info / Version", "Programminfo anzeigen", [&] {
                             platform->MessageBox("Kamvoral\nVersion: " + version + "\n\n" +
                                                      "Web-App läuft unter:\n" + shown,
                                                  "Kamvoral", tray::BoxStyle::Info);
                           }});
        c.items.push_back({"", "", nullptr, true});
        c.items.push_back({"Beenden", "Server stoppen und beenden", [&] { platform->Quit(); }});
        return c;
      },
      [&] { root.request_stop(); });

  Status st = result_f.get();
  if (!st) {
    platform->MessageBox("Server-Fehler: " + st.error().message, kErrorCaption, tray::BoxStyle::Error);
  }
  root.request_stop();
  // Requests left running when the clean-up is done end with the process, as do scans or a
  // delivery left behind: nothing waits for them, nor runs destructors under them.
  if (left_running) EndNow();
  stop_signals.End();
  return 0;
}

}  // namespace
}  // namespace kamvoral

int main(int argc, char** argv) { return kamvoral::Main(argc, argv); }
