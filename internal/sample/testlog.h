// Test helper: the log lines written while a LogCapture lives. Header only, for test binaries.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "internal/base/log.h"

namespace kamvoral::sample::testing {

class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) { log::SetOutputFd(fileno(file_)); }
  ~LogCapture() {
    log::SetOutputFd(1);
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

 private:
  std::FILE* file_;
};

}  // namespace kamvoral::sample::testing
