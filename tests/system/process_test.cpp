/*
 * Runs real programs through runTool and compares the collected output and the error text of the
 * status. Some tests change environment variables of the whole process around a call, so nothing
 * else in it should be using the environment meanwhile.
 */
#include "system/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace tockwell {
namespace {

TEST(RunTool, CollectsBothStreamsAndTheExitStatus) {
  ToolOutput ok = runTool("sh", {"-c", "echo out; echo err >&2; echo more"});
  EXPECT_TRUE(ok.status);
  // "err" between the two standard output lines shows that both streams arrive in one text, in the
  // order written.
  EXPECT_EQ(ok.output, "out\nerr\nmore\n");

  ToolOutput failed = runTool("sh", {"-c", "echo partial; exit 3"});
  ASSERT_FALSE(failed.status);
  EXPECT_EQ(failed.status.error().text, "exit status 3");
  EXPECT_EQ(failed.output, "partial\n");

  // $$ is the shell's own process id, so the shell ends by a signal and has no exit status.
  ToolOutput killed = runTool("sh", {"-c", "kill -TERM $$"});
  ASSERT_FALSE(killed.status);
  EXPECT_EQ(killed.status.error().text, "signal: terminated");

  ToolOutput missing = runTool("tockwell-no-such-tool", {});
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error().text,
            "exec: \"tockwell-no-such-tool\": no such file or directory");
}

TEST(RunTool, SearchesThePathPastFilesItMayNotRun) {
  testing::TempDir denied;
  testing::TempDir allowed;
  denied.write("tockwell-tool", "#!/bin/sh\necho denied\n", 0644);
  allowed.write("tockwell-tool", "#!/bin/sh\necho allowed\n", 0755);
  denied.write("garbled", "\x01\x02\x03\n", 0755);
  const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // In order: the 0644 file is passed over for the runnable one; with no later match, "permission
  // denied" outranks "not found"; a file that may be run but has no known format ends the search
  // with its own error; and a tool given with a slash ignores PATH.
  const struct {
    std::string path;
    std::string tool;
    std::string output;
    std::string error;
  } cases[] = {
      {denied.path() + ":" + allowed.path(), "tockwell-tool", "allowed\n", ""},
      {denied.path() + ":/nonexistent", "tockwell-tool", "",
       "exec: \"tockwell-tool\": permission denied"},
      {denied.path() + ":" + allowed.path(), "garbled", "", "exec: \"garbled\": exec format error"},
      {"/nonexistent", denied / "tockwell-tool", "",
       "exec: \"" + (denied / "tockwell-tool") + "\": permission denied"},
  };
  for (const auto& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    const ToolOutput out = runTool(c.tool, {});
    ::setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(out.output, c.output) << c.path << " " << c.tool;
    EXPECT_EQ(out.status ? "" : out.status.error().text, c.error) << c.path << " " << c.tool;
  }
}

TEST(RunTool, FeedsStandardInputWithoutDeadlock) {
  // More than any pipe holds, in both directions at once.
  std::string input;
  for (int i = 0; input.size() < (1 << 20); ++i) input += std::to_string(i) + "\n";
  // cat writes while it is still reading, so a caller that sent all the input before reading would
  // block once both pipes were full. The running numbers make a lost or swapped piece visible.
  ToolOutput echoed = runTool("cat", {}, input);
  EXPECT_TRUE(echoed.status);
  EXPECT_EQ(echoed.output, input);

  // A tool that never reads its input ends normally, and so does this process.
  ToolOutput ignored = runTool("true", {}, input);
  // Writing to a pipe without a reader raises SIGPIPE, which by default would kill the test
  // process.
  EXPECT_TRUE(ignored.status);

  // Without input the tool sees end of input at once.
  ToolOutput empty = runTool("cat", {});
  EXPECT_TRUE(empty.status);
  EXPECT_EQ(empty.output, "");
}

TEST(RunTool, ArgumentsAreNotReparsedAndTheEnvironmentIsInherited) {
  ::setenv("TOCKWELL_PROCESS_TEST", "inherited", 1);
  // The second "sh" becomes $0, so "$@" starts at "a b". printf repeats its format for each
  // argument, so the brackets show where one ends; "$HOME" staying literal shows that no extra
  // shell expanded it.
  ToolOutput out = runTool(
      "sh", {"-c", "printf '[%s]' \"$@\" \"$TOCKWELL_PROCESS_TEST\"", "sh", "a b", "$HOME", "'"});
  ::unsetenv("TOCKWELL_PROCESS_TEST");
  EXPECT_TRUE(out.status);
  EXPECT_EQ(out.output, "[a b][$HOME]['][inherited]");
}

}  // namespace
}  // namespace tockwell
