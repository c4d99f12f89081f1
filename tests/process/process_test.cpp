// Runs the built binary as a user would: flags, exit codes, signals and the start-up log.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kamvoral-proc-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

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

}  // namespace
