#include "internal/tray/tray.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "internal/base/log.h"

extern char** environ;

namespace kamvoral::tray {
namespace {

class Headless : public Platform {
 public:
  explicit Headless(std::string opener) : opener_(std::move(opener)) {}

  void MessageBox(const std::string& text, const std::string& caption, BoxStyle style) override {
    if (style == BoxStyle::Error) {
      log::Error(text, {{"caption", caption}});
    } else {
      log::Info(text, {{"caption", caption}});
    }
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
  }

  void Run(const std::function<TrayContent()>& on_ready, const std::function<void()>& on_exit) override {
    if (on_ready) (void)on_ready();  // nothing to show; the menu has no surface here
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return quit_; });
    lock.unlock();
    if (on_exit) on_exit();
  }

  void Quit() override {
    {
      std::lock_guard lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
  }

  Status OpenURL(const std::string& url) override {
    pid_t pid = 0;
    std::string prog = opener_;
    char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    int rc = posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return Fail("exec: \"" + prog + "\": " + std::strerror(rc));
    // Reap the child in the background so it never lingers as a zombie.
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    }).detach();
    return Ok();
  }

 private:
  std::string opener_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
};

}  // namespace

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return true;
  }
  return false;
}

std::unique_ptr<Platform> NewHeadless(std::string opener) { return std::make_unique<Headless>(std::move(opener)); }
std::unique_ptr<Platform> NewPlatform() { return NewHeadless(); }

}  // namespace kamvoral::tray
