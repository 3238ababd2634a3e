#include "system/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "system/program_search.h"

namespace tockwell {
namespace {

TEST(RunningExecutable, IsThisProcess) {
  Result<std::string> path = runningExecutable();
  ASSERT_TRUE(path) << path.error().text;
  EXPECT_EQ(std::filesystem::path(*path), std::filesystem::canonical("/proc/self/exe"));
}

TEST(SearchPathCandidates, FollowTheSearchPathInOrder) {
  const struct {
    std::string word;
    std::optional<std::string> path;
    std::vector<std::string> candidates;
  } cases[] = {
      {"tool", "/a:/b", {"/a/tool", "/b/tool"}},
      // Empty entries, at either end or between, are the working directory.
      {"tool", ":/a::", {"./tool", "/a/tool", "./tool", "./tool"}},
      {"tool", "", {"./tool"}},
      {"tool", std::nullopt, {"/bin/tool", "/usr/bin/tool"}},
      // A word with a slash is a path, never searched.
      {"./tool", "/a", {"./tool"}},
      {"sub/tool", "/a", {"sub/tool"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(searchPathCandidates(c.word, c.path), c.candidates)
        << c.word << " " << c.path.value_or("(unset)");
  }
}

}  // namespace
}  // namespace tockwell
