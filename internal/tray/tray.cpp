#include "internal/tray/tray.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "internal/base/files.h"
#include "internal/base/log.h"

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
    std::string prog = opener_;
    char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
    // The child tells a failed exec through a pipe that a successful one closes.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return Fail(std::string("exec: pipe: ") + std::strerror(errno));
    const mode_t mask = files::InheritedMask();
    const pid_t pid = ::fork();
    if (pid < 0) {
      const int err = errno;
      ::close(report[0]);
      ::close(report[1]);
      return Fail("exec: \"" + prog + "\": " + std::strerror(err));
    }
    if (pid == 0) {
      // Only async-signal-safe calls from here: the browser gets the user's own file mode
      // mask, not the one that keeps this program's files private.
      ::close(report[0]);
      const int in = ::open("/dev/null", O_RDONLY);
      if (in >= 0 && in != 0) {
        ::dup2(in, 0);
        ::close(in);
      }
      ::umask(mask);
      ::execvp(argv[0], argv);
      const int err = errno;
      (void)!::write(report[1], &err, sizeof(err));
      ::_exit(127);
    }
    ::close(report[1]);
    int err = 0;
    ssize_t n;
    do {
      n = ::read(report[0], &err, sizeof(err));
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof(err))) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      return Fail("exec: \"" + prog + "\": " + std::strerror(err));
    }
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
