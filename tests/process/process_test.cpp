// Runs the built binary as a user would: flags, exit codes, signals and the start-up log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <filesystem>
#include <optional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Proc {
  pid_t pid = -1;
  fs::path out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A one-page PDF whose content stream inflates to `mb` megabytes of line drawing: a reader
// spends minutes on its page.
std::string BombPDF(int mb) {
  std::string op = "0 0 m 595 842 l S\n", chunk;
  while (chunk.size() + op.size() <= (1u << 20)) chunk += op;
  z_stream z{};
  deflateInit(&z, 9);
  std::string packed;
  char buf[1 << 16];
  for (int i = 0; i <= mb; ++i) {
    const bool last = i == mb;
    z.next_in = reinterpret_cast<Bytef*>(last ? nullptr : chunk.data());
    z.avail_in = last ? 0 : static_cast<uInt>(chunk.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      packed.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(packed.size()) + " /Filter /FlateDecode >>\nstream\n" + packed + "\nendstream"};
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 5\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// Sends one request on a new connection to the server on loopback and returns the socket, still
// open, without waiting for the answer.
int Send(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  return fd;
}

// The whole answer to one request (the server closes or the answer is complete within 10 s).
std::string Ask(int port, const std::string& request) {
  int fd = Send(port, request);
  if (fd < 0) return "";
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (out.find("\r\n\r\n") != std::string::npos && out.find("Content-Length: 0") != std::string::npos) break;
  }
  close(fd);
  return out;
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kamvoral-proc-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // A server that a failed assertion left running is stopped here.
    for (pid_t pid : started_) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
    }
    fs::remove_all(dir_);
  }

  Proc Start(std::vector<std::string> args, std::vector<std::string> env = {}) {
    Proc p;
    p.out = dir_ / ("out" + std::to_string(n_));
    p.err = dir_ / ("err" + std::to_string(n_++));
    std::vector<std::string> argv_s = {KAMVORAL_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = {"OPEN_BROWSER=false", "TZ=UTC", "PATH=/usr/bin:/bin"};
    for (const std::string& e : env) {  // a given variable replaces the default of that name
      std::string name = e.substr(0, e.find('=') + 1);
      std::erase_if(env_s, [&](const std::string& d) { return d.rfind(name, 0) == 0; });
      env_s.push_back(e);
    }
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, p.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    EXPECT_EQ(posix_spawn(&p.pid, KAMVORAL_BINARY, &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    started_.push_back(p.pid);
    return p;
  }

  int Wait(const Proc& p, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(p.pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, &status, 0);
        ADD_FAILURE() << "process did not end in time";
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Waits until the output holds text; returns the output.
  std::string WaitFor(const fs::path& file, const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string s;
    while (std::chrono::steady_clock::now() < deadline) {
      s = Slurp(file);
      if (s.find(text) != std::string::npos) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no '" << text << "' in " << s;
    return s;
  }

  static int PortFrom(const std::string& log) {
    auto pos = log.find("addr=[::]:");
    return pos == std::string::npos ? 0 : std::stoi(log.substr(pos + 10));
  }

  fs::path dir_;
  int n_ = 0;
  std::vector<pid_t> started_;
};

TEST_F(ProcessTest, VersionHelpAndBadFlags) {
  auto v = Start({"-version"});
  EXPECT_EQ(Wait(v), 0);
  std::string out = Slurp(v.out);
  EXPECT_EQ(out.rfind("kamvoral version ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_FALSE(fs::exists(dir_ / "kamvoral.db"));  // nothing is opened for -version

  auto bad = Start({"-nosuch"});
  EXPECT_EQ(Wait(bad), 2);
  std::string err = Slurp(bad.err);
  EXPECT_NE(err.find("flag provided but not defined: -nosuch"), std::string::npos);
  EXPECT_NE(err.find("Usage of kamvoral:"), std::string::npos);

  auto help = Start({"-h"});
  EXPECT_EQ(Wait(help), 0);
  EXPECT_NE(Slurp(help.err).find("-demo-interval duration"), std::string::npos);
}

TEST_F(ProcessTest, TakenPortFailsWithGermanMessageAndSigtermStopsCleanly) {
  auto first = Start({"-port", "0"});
  std::string log = WaitFor(first.out, "server listening");
  int port = PortFrom(log);
  ASSERT_GT(port, 0);

  auto second = Start({"-port", std::to_string(port)});
  EXPECT_EQ(Wait(second), 1);
  std::string err = Slurp(second.err);
  EXPECT_NE(err.find("Port " + std::to_string(port) +
                     " konnte nicht gebunden werden (läuft das Programm schon?): "),
            std::string::npos)
      << err;

  kill(first.pid, SIGTERM);
  EXPECT_EQ(Wait(first), 0);
  log = Slurp(first.out);
  EXPECT_NE(log.find("shutting down server..."), std::string::npos);
  size_t cleanups = 0;
  for (size_t pos = 0; (pos = log.find("cleanup complete", pos)) != std::string::npos; pos++) cleanups++;
  EXPECT_EQ(cleanups, 1u) << log;
}

TEST_F(ProcessTest, SigtermWhileAPDFBombIsReadEndsTheProcessWithinTenSeconds) {
  auto p = Start({"-port", "0", "-seed"});
  const int port = PortFrom(WaitFor(p.out, "server listening"));
  ASSERT_GT(port, 0);
  const std::string open = R"({"tabId":"T1","batchId":"B1","kind":"invoice","files":[{"slot":0,"name":"b.pdf","type":"application/pdf"}]})";
  std::string answer = Ask(port, "POST /api/cars/pug/intake HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                                 "Content-Length: " + std::to_string(open.size()) + "\r\nConnection: close\r\n\r\n" + open);
  ASSERT_EQ(answer.rfind("HTTP/1.1 204", 0), 0u) << answer;

  std::string body;
  for (auto [name, value] : {std::pair<std::string, std::string>{"tabId", "T1"}, {"batchId", "B1"}, {"slot", "0"}}) {
    body += "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  body += "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b.pdf\"\r\nContent-Type: application/pdf\r\n\r\n" +
          BombPDF(400) + "\r\n--B--\r\n";
  int upload = Send(port, "POST /api/cars/pug/uploads HTTP/1.1\r\nHost: localhost\r\n"
                          "Content-Type: multipart/form-data; boundary=B\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_GE(upload, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // its page is being read now

  const auto stopped = std::chrono::steady_clock::now();
  kill(p.pid, SIGTERM);
  Wait(p, std::chrono::seconds(30));
  const auto took = std::chrono::steady_clock::now() - stopped;
  close(upload);
  std::printf("ended %.1f s after SIGTERM\n", std::chrono::duration<double>(took).count());
  EXPECT_LT(took, std::chrono::seconds(10)) << Slurp(p.out);
  EXPECT_NE(Slurp(p.out).find("cleanup complete"), std::string::npos) << Slurp(p.out);
}

// Requests whose JSON bodies keep their threads busy past the grace period are left to end with
// the process: once the clean-up is done nothing waits for them, and the end comes well within
// the bound.
TEST_F(ProcessTest, SigtermWhileLargeJSONBodiesAreReadEndsOnceCleanedUp) {
  auto p = Start({"-port", "0"});
  const int port = PortFrom(WaitFor(p.out, "server listening"));
  ASSERT_GT(port, 0);
  // One object of 40,000 members whose names differ in letter case only.
  std::string body = "{\"name\":\"Viele\"";
  const std::string word = "abcdefghijklmnopq";
  for (int bits = 0; bits < 40000; bits++) {
    std::string key = word;
    for (size_t i = 0; i < key.size(); i++) {
      if (bits >> i & 1) key[i] = static_cast<char>(key[i] - 'a' + 'A');
    }
    body += ",\"" + key + "\":\"v\"";
  }
  body += "}";
  const std::string post = "POST /api/profiles HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<int> sent;
  for (int i = 0; i < 8; i++) {
    int fd = Send(port, post);
    ASSERT_GE(fd, 0);
    sent.push_back(fd);
  }
  // And one whose body is still on its way.
  int slow = Send(port, "POST /api/profiles HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
                        "Content-Length: 1000000\r\n\r\n{\"name\":");
  ASSERT_GE(slow, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));

  const auto stopped = std::chrono::steady_clock::now();
  kill(p.pid, SIGTERM);
  std::optional<std::chrono::steady_clock::time_point> cleaned;
  int status = 0;
  while (waitpid(p.pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() - stopped < std::chrono::seconds(30)) {
    if (!cleaned && Slurp(p.out).find("cleanup complete") != std::string::npos) cleaned = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto ended = std::chrono::steady_clock::now();
  if (ended - stopped >= std::chrono::seconds(30)) {
    kill(p.pid, SIGKILL);
    waitpid(p.pid, &status, 0);
  }
  for (int fd : sent) close(fd);
  close(slow);
  std::printf("ended %.1f s after SIGTERM\n", std::chrono::duration<double>(ended - stopped).count());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(ended - stopped, std::chrono::seconds(10)) << Slurp(p.out);
  ASSERT_TRUE(cleaned) << Slurp(p.out);
  EXPECT_LT(ended - *cleaned, std::chrono::milliseconds(1500)) << "the end waited for running requests";
}

// Log lines go to a pipe that nobody reads any more (a stuck log collector), so every log write
// waits: the stop still ends the process within its bound.
TEST_F(ProcessTest, SigtermEndsTheProcessWhenItsOutputIsNotRead) {
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
  std::string bin = KAMVORAL_BINARY, a1 = "-port", a2 = "0";
  char* argv[] = {bin.data(), a1.data(), a2.data(), nullptr};
  std::string e1 = "OPEN_BROWSER=false", e2 = "TZ=UTC", e3 = "PATH=/usr/bin:/bin";
  char* envp[] = {e1.data(), e2.data(), e3.data(), nullptr};
  Proc p;
  ASSERT_EQ(posix_spawn(&p.pid, KAMVORAL_BINARY, &fa, nullptr, argv, envp), 0);
  posix_spawn_file_actions_destroy(&fa);
  std::string log;
  char buf[4096];
  while (log.find("server listening") == std::string::npos || log.find('\n', log.find("server listening")) == std::string::npos) {
    ssize_t n = read(out[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << log;
    log.append(buf, static_cast<size_t>(n));
  }
  // Fills the pipe to its last byte; the server's next log line then waits for a reader.
  const int flags = fcntl(out[1], F_GETFL);
  fcntl(out[1], F_SETFL, flags | O_NONBLOCK);
  while (write(out[1], "x", 1) == 1) {
  }
  fcntl(out[1], F_SETFL, flags);

  const auto stopped = std::chrono::steady_clock::now();
  kill(p.pid, SIGTERM);
  EXPECT_EQ(Wait(p, std::chrono::seconds(20)), 0);
  const auto took = std::chrono::steady_clock::now() - stopped;
  close(out[0]);
  close(out[1]);
  std::printf("ended %.1f s after SIGTERM\n", std::chrono::duration<double>(took).count());
  EXPECT_LT(took, std::chrono::seconds(12));
}

TEST_F(ProcessTest, WithoutDisplayTheAddressIsLoggedInsteadOfOpened) {
  // No DISPLAY nor WAYLAND_DISPLAY in the environment; a stand-in opener on PATH would leave
  // its mark if it ran.
  fs::create_directories(dir_ / "bin");
  {
    std::ofstream opener(dir_ / "bin" / "xdg-open");
    opener << "#!/bin/sh\ntouch \"" << (dir_ / "opened").string() << "\"\n";
  }
  fs::permissions(dir_ / "bin" / "xdg-open", fs::perms::owner_all);
  auto p = Start({"-port", "0"}, {"OPEN_BROWSER=true", "PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin"});
  std::string log = WaitFor(p.out, "no display to open a browser on");
  EXPECT_NE(log.find("url=http://localhost:" + std::to_string(PortFrom(log))), std::string::npos) << log;
  kill(p.pid, SIGTERM);
  EXPECT_EQ(Wait(p), 0);
  EXPECT_FALSE(fs::exists(dir_ / "opened"));
  EXPECT_EQ(Slurp(p.err), "");
}

TEST_F(ProcessTest, UnopenableDatabaseEndsWithItsPath) {
  auto p = Start({"-db", "/nonexistent/dir/k.db"});
  EXPECT_EQ(Wait(p), 1);
  EXPECT_NE(Slurp(p.err).find("Datenbank konnte nicht geöffnet werden (/nonexistent/dir/k.db): "),
            std::string::npos);
  EXPECT_EQ(Slurp(p.out).find("server listening"), std::string::npos);
}

// A connected socket to the server on loopback; receive buffer as small as the kernel allows
// when the client is not going to read.
int Connect(int port, bool reader = true) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (!reader) {
    int small = 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One request on a connection of its own; the whole answer.
std::string Fetch(int port, const std::string& request) {
  int fd = Connect(port);
  if (fd < 0) return "";
  (void)!::write(fd, request.data(), request.size());
  std::string out;
  char buf[16384];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

long RssKB(pid_t pid) {
  std::string status = Slurp("/proc/" + std::to_string(pid) + "/status");
  auto pos = status.find("VmRSS:");
  return pos == std::string::npos ? 0 : std::stol(status.substr(pos + 6));
}

int Sockets(pid_t pid) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    if (fs::read_symlink(e.path(), ec).string().rfind("socket:", 0) == 0) n++;
  }
  return n;
}

// 500 tabs whose browsers never read, and data events until their streams are stuck: each is
// reset once nothing of it has been taken for 30 s, and what the streams held comes back: a
// second round of the same tabs leaves the server no larger than the first did (the allocator
// keeps some in its caches, and the tabs' choices stay for a while).
TEST_F(ProcessTest, StreamsWhoseClientsNeverReadAreClosed) {
  auto p = Start({"-port", "0", "-seed", "-db", (dir_ / "k.db").string()},
                 {"ASAN_OPTIONS=quarantine_size_mb=0:allocator_release_to_os_interval_ms=200"});
  const int port = PortFrom(WaitFor(p.out, "server listening"));
  ASSERT_GT(port, 0);
  const std::string list = Fetch(port, "GET /fahrzeuge HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(list, m, std::regex("/fahrzeug/([0-9A-Za-z]+)"))) << list.substr(0, 500);
  const std::string car = m[1];
  auto odometer = [&](int km) {
    const std::string body = "{\"km\":" + std::to_string(km) + "}";
    return Fetch(port, "POST /api/cars/" + car + "/odometer HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                       "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int idle_sockets = Sockets(p.pid);
  const long idle_rss = RssKB(p.pid);

  int km = 300000;
  auto round = [&](long* busy_rss, long* after_rss) {
    std::vector<int> stuck;
    for (int i = 0; i < 500; i++) {
      int fd = Connect(port, false);
      ASSERT_GE(fd, 0) << i;
      const std::string req = "GET /api/sse?datastar=%7B%22tabId%22%3A%22N" + std::to_string(i) +
                              "%22%7D HTTP/1.1\r\nHost: localhost\r\n\r\n";
      (void)!::write(fd, req.data(), req.size());
      stuck.push_back(fd);
    }
    for (int n = 0; n < 60; n++, km++) {
      const std::string answer = odometer(km);
      ASSERT_NE(answer.find(" 204 "), std::string::npos) << answer;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *busy_rss = RssKB(p.pid);
    EXPECT_GE(Sockets(p.pid), idle_sockets + 500);
    const auto last_event = std::chrono::steady_clock::now();
    while (Sockets(p.pid) > idle_sockets && std::chrono::steady_clock::now() - last_event < std::chrono::seconds(40)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_LE(Sockets(p.pid), idle_sockets) << "streams still open 40 s after the last event";
    std::this_thread::sleep_for(std::chrono::seconds(3));  // what the ended streams freed goes back
    *after_rss = RssKB(p.pid);
    for (int fd : stuck) ::close(fd);
  };
  long busy1 = 0, after1 = 0, busy2 = 0, after2 = 0;
  round(&busy1, &after1);
  round(&busy2, &after2);
  EXPECT_LT(after2 - after1, (busy1 - idle_rss) / 4 + 8 * 1024)
      << "idle " << idle_rss << " KB; with the streams " << busy1 << " KB, after " << after1 << " KB; again "
      << busy2 << " KB, after " << after2 << " KB";
  kill(p.pid, SIGTERM);
  EXPECT_EQ(Wait(p), 0);
}

// The answer on fd until the server closes it, or what came before `limit` passed.
std::string AnswerWithin(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Whether the server has written anything on fd yet.
bool Answered(int fd) {
  pollfd pfd{fd, POLLIN, 0};
  return ::poll(&pfd, 1, 0) > 0;
}

// Another process holds a write open on the file, so every save waits for it. More saves than
// the server has I/O threads wait at once: /health and a page still answer while the write is
// held and the saves wait, and once it ends every save is stored. The test holds the write only
// until those two answered (each has 1.5 s), well within the server's busy timeout of 5 s.
TEST_F(ProcessTest, SavesWaitingForAHeldWriteLeaveHealthAndPagesAnswering) {
  const fs::path file = dir_ / "k.db";
  auto p = Start({"-port", "0", "-seed", "-db", file.string()});
  const int port = PortFrom(WaitFor(p.out, "server listening"));
  ASSERT_GT(port, 0);
  const std::string get_tail = "HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(Fetch(port, "GET /health " + get_tail).rfind("HTTP/1.1 200", 0), 0u);

  sqlite3* opened = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // Closing the handle, however the test ends, gives up a write still held.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> held(opened, sqlite3_close);
  sqlite3_busy_timeout(held.get(), 5000);
  auto exec = [&](const char* sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(held.get(), sql, nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    return rc == SQLITE_OK ? std::string() : "sqlite " + std::to_string(rc) + ": " + msg;
  };
  ASSERT_EQ(exec("BEGIN IMMEDIATE; INSERT INTO settings (profile_id, key, value) VALUES ('held', 'held', 'open')"), "");

  // Twice as many saves as the server has I/O threads (one for each hardware thread), each on a
  // connection of its own; each request is small enough to be sent whole before it is read.
  const int count = 2 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::string> prices;
  std::vector<int> saves;
  for (int i = 0; i < count; i++) {
    prices.push_back("1." + std::to_string(500 + i));
    const std::string body = "{\"default_fuel_price\":\"" + prices.back() + "\"}";
    const int fd = Send(port, "POST /api/settings HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                              "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\n\r\n" + body);
    ASSERT_GE(fd, 0) << i;
    saves.push_back(fd);
  }
  // Time for the server to take up the saves; they wait for the held write from then on.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const int health = Send(port, "GET /health " + get_tail);
  const int page = Send(port, "GET /fahrzeuge " + get_tail);
  ASSERT_GE(health, 0);
  ASSERT_GE(page, 0);
  const std::string health_answer = AnswerWithin(health, std::chrono::milliseconds(1500));
  const std::string page_answer = AnswerWithin(page, std::chrono::milliseconds(1500));
  ::close(health);
  ::close(page);
  int waiting = 0;
  for (int fd : saves) waiting += Answered(fd) ? 0 : 1;
  // Only now is the write given up: both answers came while it was held.
  ASSERT_EQ(exec("ROLLBACK"), "");
  EXPECT_EQ(health_answer.rfind("HTTP/1.1 200", 0), 0u) << "/health gave no answer while saves waited: " << health_answer;
  EXPECT_EQ(page_answer.rfind("HTTP/1.1 200", 0), 0u) << "/fahrzeuge gave no answer while saves waited: "
                                                      << page_answer.substr(0, 300);
  EXPECT_EQ(waiting, count) << "saves answered while the write was held";

  int stored = 0;
  for (int fd : saves) {
    const std::string answer = AnswerWithin(fd, std::chrono::seconds(10));
    ::close(fd);
    if (answer.rfind("HTTP/1.1 303", 0) == 0) stored++;
    else ADD_FAILURE() << "save: " << answer.substr(0, 300);
  }
  EXPECT_EQ(stored, count);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(held.get(), "SELECT value FROM settings WHERE profile_id = 'default' AND key = 'default_fuel_price'",
                               -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const std::string last = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  EXPECT_NE(std::find(prices.begin(), prices.end(), last), prices.end()) << last;
  kill(p.pid, SIGTERM);
  EXPECT_EQ(Wait(p), 0);
}

}  // namespace
