// Programs run by the end-to-end tests: a server (qbhost or
// kyr_ads_test_server) kept running while the test talks to it, its
// standard output read line by line as it comes; and single kyr_ads runs
// with their exit status and output. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace adse2e {

using Lines = std::vector<std::string>;

// Owns one child process and the read end of its output pipe. A pid_ above 0 means a child still
// to be reaped, an out_ of -1 that there is no more output to read. Nothing reads in the
// background: output is taken in only while WaitForLine or Stop runs.
class ServerProcess {
 public:
  ServerProcess() = default;
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Standard output to a pipe the test reads, standard error to errPath.
  bool Start(const std::vector<std::string>& args, const std::string& errPath) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the spawned program; the copy that dup2 makes as
    // descriptor 1 does not inherit the flag and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    // The pointers refer into args, which outlives the spawn call. args[0] must be a path, as
    // posix_spawn does not search PATH.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int r = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next; while it stayed open, read would never report the end
    // of output after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
    // A failed spawn leaves the pid unspecified, and the destructor and Stop signal whatever
    // positive pid they find.
    if (r != 0) pid_ = -1;
    return r == 0;
  }

  // The first line from now on that the test accepts, within the timeout.
  std::optional<std::string> WaitForLine(const std::function<bool(const std::string&)>& wanted, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      while (taken_ < lines_.size())
        if (wanted(lines_[taken_++])) return lines_[taken_ - 1];
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || out_ < 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
      // wait on.
      if (::poll(&p, 1, int(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      // At the end of output an unfinished last line still counts as a line; the next pass offers
      // it to the test and then returns nothing, since out_ is -1.
      if (n <= 0) {
        ::close(out_);
        out_ = -1;
        if (!partial_.empty()) lines_.push_back(partial_);
        partial_.clear();
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (buffer[i] == '\n') {
          // partial_ outlives the call, so a line split over two reads, or over two waits, is
          // joined here.
          lines_.push_back(partial_);
          partial_.clear();
        } else {
          partial_ += buffer[i];
        }
      }
    }
  }
  std::optional<std::string> WaitForPrefix(const std::string& prefix, int timeoutMs) {
    return WaitForLine([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeoutMs);
  }

  // Signals the program and waits for its exit status (-1: it did not end).
  int Stop(int signal, int timeoutMs) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Keep reading so the program never blocks on a full pipe.
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        // Collects what the program wrote just before it ended, for AllLines; it returns early
        // once the pipe closes.
        WaitForLine([](const std::string&) { return false; }, 200);
        // An exit with 3 gives 3; an end by SIGKILL (9) gives 137, as in a shell.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      WaitForLine([](const std::string&) { return false; }, 50);
    }
    return -1;
  }
  bool Running() {
    int status = 0;
    return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  const Lines& AllLines() const { return lines_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string partial_;
  Lines lines_;
  size_t taken_ = 0;
};

// An exitCode of -1 means the program could not be started; out holds its lines without their
// newlines.
struct ClientRun {
  int exitCode = -1;
  Lines out;
  std::string err;
  bool Has(const std::string& line) const {
    for (const std::string& l : out)
      if (l == line) return true;
    return false;
  }
  std::string Text() const {
    std::string t;
    for (const std::string& l : out) t += l + "\n";
    return t + err;
  }
};

// A file that cannot be opened reads as empty text, the same as an empty file.
inline std::string ReadFileText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// One program run to its end (killed after timeoutMs), output in files of dir.
inline ClientRun RunProgram(const std::vector<std::string>& args, const std::string& dir, int timeoutMs = 30000) {
  const std::string outPath = dir + "/client.out", errPath = dir + "/client.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  ClientRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    // After the kill the wait blocks to reap the child, and the timed-out run then usually reports
    // 137.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(2000);
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const std::string text = ReadFileText(outPath);
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      run.out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  // Keeps a last line without a newline: "a\nb" gives two lines, "a\n" just one.
  if (!line.empty()) run.out.push_back(line);
  run.err = ReadFileText(errPath);
  return run;
}

}  // namespace adse2e
