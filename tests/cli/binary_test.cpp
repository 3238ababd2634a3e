// What only the built executable shows: the version line with the recorded commit, and exit codes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <regex>
#include <string>

#include "support/binary_under_test.h"

namespace {

struct Exit {
  int status;
  std::string out;
};

Exit runBinary(const std::string& args) {
  const std::string command = std::string(TOCKWELL_BINARY) + " " + args + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf{};
  std::size_t n = 0;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
  const int status = ::pclose(pipe);
  return {WEXITSTATUS(status), out};
}

TEST(Binary, VersionNamesTheSourceCommit) {
  const Exit run = runBinary("version");
  EXPECT_EQ(run.status, 0);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(run.out, match,
                               std::regex("tockwell 1\\.3\\.1 \\(commit ([0-9a-f]{40})\\)\n")));
  // Built from a git checkout, the commit is the checkout's HEAD or a commit the packager named.
  EXPECT_NE(match[1].str(), std::string(40, '0'));
}

TEST(Binary, ExitStatusOfUsageErrors) {
  EXPECT_EQ(runBinary("frobnicate").status, 2);
  EXPECT_EQ(runBinary("").status, 0);
}

}  // namespace
