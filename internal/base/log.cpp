#include "internal/base/log.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

namespace kamvoral::log {
namespace {

std::atomic<int> g_level{static_cast<int>(Level::Info)};
std::atomic<int> g_fd{1};
std::mutex g_write_mu;

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  return "INFO";
}

// The local date and time to the second, with its offset; formatted once per second and thread.
struct SecondText {
  std::time_t secs = -1;
  char date[32];        // "2026-07-01T08:30:00"
  size_t date_len = 0;
  char zone[16];        // "Z" or "+02:00"
  size_t zone_len = 0;
};

void AppendTime(std::string& out) {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto secs = system_clock::to_time_t(now);
  auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  thread_local SecondText cached;
  if (cached.secs != secs) {
    std::tm tm{};
    localtime_r(&secs, &tm);
    cached.date_len = std::strftime(cached.date, sizeof cached.date, "%Y-%m-%dT%H:%M:%S", &tm);
    long off = tm.tm_gmtoff;
    if (off == 0) {
      cached.zone[0] = 'Z';
      cached.zone_len = 1;
    } else {
      char sign = off < 0 ? '-' : '+';
      if (off < 0) off = -off;
      auto end = fmt::format_to_n(cached.zone, sizeof cached.zone, "{}{:02d}:{:02d}", sign, off / 3600,
                                  (off % 3600) / 60);
      cached.zone_len = end.size;
    }
    cached.secs = secs;
  }
  out.append(cached.date, cached.date_len);
  char ms[4] = {'.', static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                static_cast<char>('0' + millis % 10)};
  out.append(ms, 4);
  out.append(cached.zone, cached.zone_len);
}

}  // namespace

std::string Attr::FormatDouble(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

void SetLevel(Level level) { g_level.store(static_cast<int>(level)); }
Level MinLevel() { return static_cast<Level>(g_level.load()); }
bool Enabled(Level level) { return static_cast<int>(level) >= g_level.load(std::memory_order_relaxed); }
void SetOutputFd(int fd) { g_fd.store(fd); }

namespace {

// How many bytes the escaped form of c takes.
size_t EscapedWidth(unsigned char c) {
  switch (c) {
    case '"': case '\\': case '\n': case '\r': case '\t': return 2;
    default: return c < 0x20 || c == 0x7f ? 6 : 1;
  }
}

void AppendEscaped(std::string& out, std::string_view v) {
  for (unsigned char c : v) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

bool NeedsQuotes(std::string_view v) {
  if (v.empty()) return true;
  for (unsigned char c : v) {
    if (c <= ' ' || c == '"' || c == '=' || c == 0x7f) return true;
  }
  return false;
}

// Appends a message or an attribute value, quoted when needed. A value whose written form
// would pass kMaxValueBytes is cut there, at the start of a character, and marked with its
// full length, so that a request carrying a huge target, header or id writes a short line.
void AppendValue(std::string& out, std::string_view v) {
  size_t keep = v.size();
  size_t width = 0;
  for (size_t i = 0; i < v.size(); i++) {
    width += EscapedWidth(static_cast<unsigned char>(v[i]));
    if (width > kMaxValueBytes) {
      keep = i;
      while (keep > 0 && (static_cast<unsigned char>(v[keep]) & 0xC0) == 0x80) keep--;
      break;
    }
  }
  const bool cut = keep < v.size();
  if (!cut && !NeedsQuotes(v)) {
    out += v;
    return;
  }
  out += '"';
  AppendEscaped(out, v.substr(0, keep));
  if (cut) out += fmt::format("…[cut, {} bytes in all]", v.size());
  out += '"';
}

}  // namespace

std::string QuoteIfNeeded(std::string_view v) {
  if (!NeedsQuotes(v)) return std::string(v);
  std::string out = "\"";
  AppendEscaped(out, v);
  out += '"';
  return out;
}

std::string FormatRecord(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  std::string line;
  line.reserve(96 + msg.size());
  line += "time=";
  AppendTime(line);
  line += " level=";
  line += LevelName(level);
  line += " msg=";
  AppendValue(line, msg);
  for (const Attr& a : attrs) {
    line += ' ';
    line += a.key;
    line += '=';
    AppendValue(line, a.value);
  }
  line += '\n';
  return line;
}

void Write(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  if (!Enabled(level)) return;
  std::string line = FormatRecord(level, msg, attrs);
  const char* p = line.data();
  size_t left = line.size();
  int fd = g_fd.load();
  // One write of a short line reaches a pipe, a terminal or a file whole, so the usual line
  // needs no lock (every request writes one); only the rest of a cut-off write takes it.
  if (left <= PIPE_BUF) {
    ssize_t n = ::write(fd, p, left);
    if (n == static_cast<ssize_t>(left) || n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
  std::lock_guard lock(g_write_mu);
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void WriteIfReady(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  if (!Enabled(level)) return;
  std::string line = FormatRecord(level, msg, attrs);
  if (line.size() > PIPE_BUF) {
    line.resize(PIPE_BUF - 1);
    line += '\n';
  }
  pollfd p{g_fd.load(), POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return;
  // A pipe with room for a page takes a line up to PIPE_BUF whole, without waiting.
  (void)!::write(p.fd, line.data(), line.size());
}

}  // namespace kamvoral::log
