// Structured logging: one key=value text line per record on standard output.
//   time=2026-12-21T15:04:05.123+01:00 level=INFO msg="server listening" addr=[::]:8080
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace kamvoral::log {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// One attribute of a record; numbers and booleans are rendered as text up front.
struct Attr {
  std::string_view key;
  std::string value;

  Attr(std::string_view k, std::string_view v) : key(k), value(v) {}
  Attr(std::string_view k, const std::string& v) : key(k), value(v) {}
  Attr(std::string_view k, const char* v) : key(k), value(v ? v : "") {}
  Attr(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  template <class N>
    requires(std::is_arithmetic_v<N> && !std::is_same_v<N, bool>)
  Attr(std::string_view k, N v) : key(k), value(Number(v)) {}

 private:
  template <class N>
  static std::string Number(N v) {
    if constexpr (std::is_floating_point_v<N>) {
      return FormatDouble(static_cast<double>(v));
    } else {
      return std::to_string(v);
    }
  }
  static std::string FormatDouble(double v);
};

// Records below the minimum level are dropped. The default minimum is Info.
void SetLevel(Level level);
Level MinLevel();
bool Enabled(Level level);

// Where lines go; the default is standard output (fd 1). Tests may redirect to a file descriptor.
void SetOutputFd(int fd);

void Write(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});
// Writes the record only when the output takes it at once (a pipe with room, a file); never
// waits for a reader. For the last words of a process that must end now.
void WriteIfReady(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});

inline void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  if (Enabled(Level::Debug)) Write(Level::Debug, msg, attrs);
}
inline void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::Info, msg, attrs);
}
inline void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::Warn, msg, attrs);
}
inline void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Write(Level::Error, msg, attrs);
}

// The longest message or attribute value a record holds, as written (escapes included); a longer
// one is cut and marked "…[cut, N bytes in all]".
inline constexpr size_t kMaxValueBytes = 1024;

// Formats one record without writing it (used by Write and by tests).
std::string FormatRecord(Level level, std::string_view msg, std::initializer_list<Attr> attrs);

// Quotes a value when it is empty or holds spaces, quotes, '=' or control characters.
std::string QuoteIfNeeded(std::string_view v);

}  // namespace kamvoral::log
