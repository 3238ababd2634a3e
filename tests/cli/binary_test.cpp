// What only the built executable shows: the version line with the recorded commit, and exit codes.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/running_binary.h"
#include "version.h"

namespace {

using tockwell::testing::runBinary;

// The project's version with its dots escaped for a pattern.
std::string versionPattern() {
  std::string pattern;
  for (const char c : std::string(tockwell::kVersion)) {
    if (c == '.') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

TEST(Binary, VersionNamesTheSourceCommit) {
  const auto run = runBinary({"version"}, {});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      run.out, match,
      std::regex("tockwell " + versionPattern() + " \\(commit ([0-9a-f]{40})\\)\n")));
  // Built from a git checkout, the commit is the checkout's HEAD or a commit the packager named.
  EXPECT_NE(match[1].str(), std::string(40, '0'));
}

TEST(Binary, ExitStatusOfUsageErrors) {
  EXPECT_EQ(runBinary({"frobnicate"}, {}).status, 2);
  EXPECT_EQ(runBinary({}, {}).status, 0);
}

}  // namespace
