// Test helper: child programs with pipes to their standard input and output (the test doubles
// under tests/fakes, the built binaries). Header only, for test binaries.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace kamvoral::testing {

// A started program with pipes to its standard input and output.
struct Child {
  pid_t pid = -1;
  int in = -1;   // write end of its standard input
  int out = -1;  // read end of its standard output

  // One line of its output, without the newline; empty at the end.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }
  void Kill(int sig) {
    if (pid > 0) ::kill(pid, sig);
  }
  int Wait() {
    if (pid <= 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
    in = out = -1;
    return status;
  }
};

inline Child Spawn(const std::vector<std::string>& args,
                   const std::vector<std::string>& extra_env = {},
                   const std::string& stderr_file = "") {
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  if (!stderr_file.empty()) {
    posix_spawn_file_actions_addopen(&fa, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  std::vector<std::string> env_s;
  for (char** e = environ; *e; e++) env_s.emplace_back(*e);
  env_s.insert(env_s.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_s = args;
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child c;
  int rc = posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    c.pid = -1;
    return c;
  }
  c.in = in_pipe[1];
  c.out = out_pipe[0];
  return c;
}

// Runs a program to its end; its exit status (or -1) and its standard output.
inline std::pair<int, std::string> Run(const std::vector<std::string>& args,
                                       const std::vector<std::string>& extra_env = {},
                                       const std::string& stderr_file = "") {
  Child c = Spawn(args, extra_env, stderr_file);
  if (c.pid < 0) return {-1, ""};
  ::close(c.in);
  c.in = -1;
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(c.out, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  int status = c.Wait();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

}  // namespace kamvoral::testing
