// The host program run as a process of its own: its command line, its exit
// code and its output lines, in a scratch folder that the fixture makes and
// removes.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace hosttest {

using Lines = std::vector<std::string>;

struct HostRun {
  int exitCode = -1;
  Lines out;
  Lines err;
};

inline Lines FileLines(const std::string& path) {
  std::ifstream in(path);
  Lines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline bool Has(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The line the host prints after the cycles, "allocations in the cycles: N".
inline constexpr char kAllocationLine[] = "allocations in the cycles: ";

// The lines without the allocation count, for comparisons of whole
// outputs; the count is checked on its own.
inline Lines WithoutAllocationCount(const Lines& lines) {
  Lines kept;
  for (const std::string& line : lines)
    if (line.rfind(kAllocationLine, 0) != 0) kept.push_back(line);
  return kept;
}

inline size_t AllocationLines(const Lines& lines) { return lines.size() - WithoutAllocationCount(lines).size(); }

class HostProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qbhost_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + ShellQuoted(dir_)).c_str()); }

  // The host at hostPath with these arguments, standard input empty.
  HostRun RunHost(const std::string& hostPath, const std::vector<std::string>& args) {
    std::string command = ShellQuoted(hostPath);
    const auto append = [&command](const char* lead, const std::string& word) {
      command += lead;
      command += ShellQuoted(word);
    };
    for (const std::string& arg : args) append(" ", arg);
    const std::string out = dir_ + "/out", err = dir_ + "/err";
    append(" >", out);
    append(" 2>", err);
    command += " </dev/null";
    const int status = std::system(command.c_str());
    HostRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = FileLines(out);
    run.err = FileLines(err);
    return run;
  }

  std::string dir_;
};

}  // namespace hosttest
