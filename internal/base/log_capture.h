// Test helper: collects the log lines written while a LogCapture lives (header only, for tests).
#pragma once

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/log.h"

namespace kamvoral::log {

class LogCapture {
 public:
  // Optionally lowers the minimum level for the capture's life (DEBUG lines in a test).
  explicit LogCapture(std::optional<Level> level = std::nullopt) : file_(std::tmpfile()), saved_(MinLevel()) {
    SetOutputFd(fileno(file_));
    if (level) SetLevel(*level);
  }
  ~LogCapture() {
    SetOutputFd(1);
    SetLevel(saved_);
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::string out;
    char buf[4096];
    off_t off = 0;
    for (ssize_t n; (n = ::pread(fileno(file_), buf, sizeof buf, off)) > 0; off += n) {
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  // How often needle occurs in what was logged.
  int Count(std::string_view needle) const {
    std::string t = Text();
    int n = 0;
    for (size_t pos = t.find(needle); pos != std::string::npos; pos = t.find(needle, pos + needle.size())) n++;
    return n;
  }

 private:
  std::FILE* file_;
  Level saved_;
};

}  // namespace kamvoral::log
