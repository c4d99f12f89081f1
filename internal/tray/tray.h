// The desktop side of the program behind four operations: a message box, the tray loop, quitting
// it, and opening a URL in the default browser. On Linux there is no tray: the loop only waits to
// be quit, a message box is an ERROR log line plus the text on standard error, and a URL opens
// through xdg-open.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/result.h"

namespace kamvoral::tray {

enum class BoxStyle { Error = 16, Info = 64 };

struct MenuItem {
  std::string title;
  std::string tooltip;
  std::function<void()> on_click;  // run on the click loop; a click while it is busy is dropped
  bool separator = false;
};

struct TrayContent {
  std::string title;
  std::string tooltip;
  std::vector<MenuItem> items;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // Blocks until the user closes the box (headless: returns at once).
  virtual void MessageBox(const std::string& text, const std::string& caption, BoxStyle style) = 0;
  // Blocks the calling (main) thread until Quit; on_ready runs once the tray exists and returns
  // what it shows, on_exit runs when the loop ends.
  virtual void Run(const std::function<TrayContent()>& on_ready, const std::function<void()>& on_exit) = 0;
  virtual void Quit() = 0;
  // Starts the browser without waiting for it; only a failure to start is reported.
  virtual Status OpenURL(const std::string& url) = 0;
};

// Whether a graphical session is there to show a browser in: DISPLAY or WAYLAND_DISPLAY is set
// and not empty. A server without one has nothing for xdg-open to open.
bool HasDisplay();

// The platform layer of this system.
std::unique_ptr<Platform> NewPlatform();

// The headless implementation, with the command that opens URLs ("xdg-open" by default).
std::unique_ptr<Platform> NewHeadless(std::string opener = "xdg-open");

}  // namespace kamvoral::tray
