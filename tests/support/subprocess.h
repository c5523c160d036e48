// Starting programs from tests: run one to completion with captured output, or keep one (a
// simulator) running in the background until the handle is destroyed. POSIX only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace zf::testing {

#ifdef ZF_FEEDER_BIN
// The program under test: $ZF_FEEDER_BIN when set (a launcher that runs another build of it,
// such as the Windows one under wine), otherwise the binary built with the tests.
inline std::string FeederBinary() {
  const char* chosen = std::getenv("ZF_FEEDER_BIN");
  return chosen != nullptr && *chosen != '\0' ? std::string(chosen) : std::string(ZF_FEEDER_BIN);
}
#endif

struct ProcessResult {
  int exit_code = -1;  // -1 when killed by a signal or on timeout
  bool timed_out = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::vector<std::string> args;           // after the program
  std::string cwd;                         // empty: inherit
  std::map<std::string, std::string> env;  // added to (or replacing in) the environment
  std::vector<std::string> unset_env;      // removed from the environment
  bool clean_env = false;                  // start from an empty environment (PATH kept)
  std::chrono::milliseconds timeout{60000};
};

namespace detail {

inline std::vector<std::string> BuildEnv(const ProcessOptions& opts) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string key = entry.substr(0, eq);
    if (opts.clean_env && key != "PATH" && key != "HOME") continue;
    vars[key] = entry.substr(eq + 1);
  }
  for (const auto& k : opts.unset_env) vars.erase(k);
  for (const auto& [k, v] : opts.env) vars[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

inline std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Spawns `program` in opts.cwd; the child's stdout and stderr go to the returned pipe read
// ends, its stdin reads /dev/null.
inline pid_t Spawn(const std::string& program, const ProcessOptions& opts, int* out_fd,
                   int* err_fd) {
  int out_pipe[2], err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, opts.cwd.c_str());
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), opts.args.begin(), opts.args.end());
  auto env_s = BuildEnv(opts);
  auto argv = CStrings(argv_s);
  auto envp = CStrings(env_s);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error("cannot start " + program);
  }
  *out_fd = out_pipe[0];
  *err_fd = err_pipe[0];
  return pid;
}

}  // namespace detail

// Runs `program` to its end (or kills it after opts.timeout) and returns its output.
inline ProcessResult RunProcess(const std::string& program, const ProcessOptions& opts = {}) {
  int out_fd = -1, err_fd = -1;
  pid_t pid = detail::Spawn(program, opts, &out_fd, &err_fd);
  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  std::vector<pollfd> fds{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_fds = 2;
  char buffer[65536];
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = (!result.timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

// A program running in the background; killed (SIGTERM, then SIGKILL) when destroyed. Its
// standard output is readable line by line (e.g. to learn the port a server picked).
class BackgroundProcess {
 public:
  BackgroundProcess(const std::string& program, const ProcessOptions& opts = {}) {
    pid_ = detail::Spawn(program, opts, &out_fd_, &err_fd_);
    // Stderr is drained into a buffer by a thread so that the child never blocks on it.
    err_thread_ = std::thread([this] {
      char buf[4096];
      ssize_t n;
      while ((n = read(err_fd_, buf, sizeof(buf))) > 0) {
        std::lock_guard lock(err_mutex_);
        err_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  ~BackgroundProcess() { Stop(); }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // The next line of standard output (without "\n"), or nothing at the end or after `timeout`.
  std::optional<std::string> ReadLine(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (auto nl = out_buffer_.find('\n'); nl != std::string::npos) {
        std::string line = out_buffer_.substr(0, nl);
        out_buffer_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_fd_ < 0) return std::nullopt;
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out_fd_, buf, sizeof(buf));
      if (n <= 0) return std::nullopt;
      out_buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  std::string Stderr() {
    std::lock_guard lock(err_mutex_);
    return err_;
  }

  pid_t pid() const { return pid_; }

  // Ends the process; returns its exit status as waitpid reports it.
  int Stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (i == 199) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
    if (err_thread_.joinable()) err_thread_.join();
    if (err_fd_ >= 0) close(err_fd_);
    err_fd_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_buffer_;
  std::thread err_thread_;
  std::mutex err_mutex_;
  std::string err_;
};

}  // namespace zf::testing
