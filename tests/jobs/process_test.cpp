#include "base/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "jobs/cron.h"

namespace tockwell {
namespace {

TEST(RunTool, CollectsBothStreamsAndTheExitStatus) {
  ToolOutput ok = runTool("sh", {"-c", "echo out; echo err >&2; echo more"});
  EXPECT_TRUE(ok.status);
  EXPECT_EQ(ok.output, "out\nerr\nmore\n");

  ToolOutput failed = runTool("sh", {"-c", "echo partial; exit 3"});
  ASSERT_FALSE(failed.status);
  EXPECT_EQ(failed.status.error().text, "exit status 3");
  EXPECT_EQ(failed.output, "partial\n");

  ToolOutput killed = runTool("sh", {"-c", "kill -TERM $$"});
  ASSERT_FALSE(killed.status);
  EXPECT_EQ(killed.status.error().text, "signal: terminated");

  ToolOutput missing = runTool("tockwell-no-such-tool", {});
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error().text,
            "exec: \"tockwell-no-such-tool\": no such file or directory");
}

TEST(RunTool, FeedsStandardInputWithoutDeadlock) {
  // More than any pipe holds, in both directions at once.
  std::string input;
  for (int i = 0; input.size() < (1 << 20); ++i) input += std::to_string(i) + "\n";
  ToolOutput echoed = runTool("cat", {}, input);
  EXPECT_TRUE(echoed.status);
  EXPECT_EQ(echoed.output, input);

  // A tool that never reads its input ends normally, and so does this process.
  ToolOutput ignored = runTool("true", {}, input);
  EXPECT_TRUE(ignored.status);

  // Without input the tool sees end of input at once.
  ToolOutput empty = runTool("cat", {});
  EXPECT_TRUE(empty.status);
  EXPECT_EQ(empty.output, "");
}

TEST(RunTool, ArgumentsAreNotReparsedAndTheEnvironmentIsInherited) {
  ::setenv("TOCKWELL_PROCESS_TEST", "inherited", 1);
  ToolOutput out = jobs::schedulerCommand(
      "sh", {"-c", "printf '[%s]' \"$@\" \"$TOCKWELL_PROCESS_TEST\"", "sh", "a b", "$HOME", "'"});
  ::unsetenv("TOCKWELL_PROCESS_TEST");
  EXPECT_TRUE(out.status);
  EXPECT_EQ(out.output, "[a b][$HOME]['][inherited]");
}

}  // namespace
}  // namespace tockwell
