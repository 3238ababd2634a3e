/*
 * Checks finalPathElement and isAbsolutePath against tables of paths under both path styles. The
 * style is an argument, so the Windows rules are exercised on any host.
 */
#include "system/path_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tockwell {
namespace {

struct Case {
  std::string path;
  std::string element;
};

TEST(FinalPathElement, PosixRules) {
  // Trailing slashes are dropped, so "a/b/" gives "b"; slashes alone give "/" and an empty path
  // ".". Backslash and colon are ordinary characters here.
  const std::vector<Case> cases = {
      {"/usr/bin/python3", "python3"},
      {"job", "job"},
      {"a/b/", "b"},
      {"./jobs//", "jobs"},
      {"/", "/"},
      {"///", "/"},
      {"", "."},
      {"C:\\x.ps1", "C:\\x.ps1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(finalPathElement(c.path, PathStyle::Posix), c.element) << c.path;
  }
}

TEST(FinalPathElement, WindowsRules) {
  // The drive or the server and share are set aside first: "C:job.exe" leaves "job.exe", "C:"
  // leaves nothing and gives ".", and "//server/share/" leaves one separator, given as a
  // backslash.
  const std::vector<Case> cases = {
      {"C:\\Tools\\job.exe", "job.exe"},
      {"D:\\jobs\\nightly.ps1", "nightly.ps1"},
      {"d:/jobs/nightly.ps1", "nightly.ps1"},
      {"C:\\Tools\\", "Tools"},
      {"C:job.exe", "job.exe"},
      {"C:", "."},
      {"C:\\", "\\"},
      {"\\\\server\\share\\bin\\report.exe", "report.exe"},
      {"//server/share/", "\\"},
      {"\\\\server\\share", "."},
      {"\\Windows\\System32\\cmd.exe", "cmd.exe"},
      {"mixed/dir\\job", "job"},
      {"job", "job"},
      {"\\", "\\"},
      {"", "."},
      {"1:\\x", "x"},  // not a drive letter, so "1:" is an ordinary element start
  };
  for (const Case& c : cases) {
    EXPECT_EQ(finalPathElement(c.path, PathStyle::Windows), c.element) << c.path;
  }
}

TEST(IsAbsolutePath, BothRules) {
  // Windows needs both a volume and a root: "C:relative" lacks the root and "\no-drive" the
  // volume.
  const struct {
    const char* path;
    bool posix;
    bool windows;
  } cases[] = {
      {"/home/u/.config", true, false},  // rooted, but on the current drive
      {"relative", false, false},
      {"", false, false},
      {"C:\\Users\\u", false, true},
      {"c:/Users/u", false, true},
      {"C:relative", false, false},
      {"C:", false, false},
      {"\\\\server\\share\\cfg", false, true},
      {"//server/share", true, true},
      {"\\no-drive", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAbsolutePath(c.path, PathStyle::Posix), c.posix) << c.path;
    EXPECT_EQ(isAbsolutePath(c.path, PathStyle::Windows), c.windows) << c.path;
  }
}

}  // namespace
}  // namespace tockwell
