#include "system/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sanitizers/sanitized.h"
#include "support/temp_dir.h"

namespace tockwell {
namespace {

// The tests' own environment, with PATH as the tools are found through it.
EnvList withPath(const std::string& path) {
  EnvList env = processEnvironment();
  env.push_back("PATH=" + path);
  return env;
}

ToolOutput run(const std::string& tool, const std::vector<std::string>& args,
               const std::string& input = {}) {
  return runTool(ToolCall{tool, args, input}, processEnvironment());
}

TEST(RunTool, CollectsBothStreamsAndTheExitStatus) {
  ToolOutput ok = run("sh", {"-c", "echo out; echo err >&2; echo more"});
  EXPECT_TRUE(ok.status);
  EXPECT_EQ(ok.output, "out\nerr\nmore\n");

  ToolOutput failed = run("sh", {"-c", "echo partial; exit 3"});
  ASSERT_FALSE(failed.status);
  EXPECT_EQ(failed.status.error().text, "exit status 3");
  EXPECT_EQ(failed.output, "partial\n");

  ToolOutput killed = run("sh", {"-c", "kill -TERM $$"});
  ASSERT_FALSE(killed.status);
  EXPECT_EQ(killed.status.error().text, "signal: terminated");

  ToolOutput missing = run("tockwell-no-such-tool", {});
  ASSERT_FALSE(missing.status);
  EXPECT_EQ(missing.status.error().text,
            "exec: \"tockwell-no-such-tool\": executable file not found in $PATH");
}

TEST(RunTool, SearchesThePathPastFilesItMayNotRun) {
  testing::TempDir denied;
  testing::TempDir allowed;
  denied.write("tockwell-tool", "#!/bin/sh\necho denied\n", 0644);
  allowed.write("tockwell-tool", "#!/bin/sh\necho allowed\n", 0755);
  denied.write("garbled", "\x01\x02\x03\n", 0755);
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
    // Under qemu-user the spawned child runs as a fork, and an exec error that only the exec
    // itself finds (a file of no format it knows) cannot come back; the run reports exit status
    // 127 there instead.
    if (tockwell::testing::emulated() && c.error.ends_with("exec format error")) {
      std::printf("[ skipped  ] %s: an exec error under qemu-user\n", c.tool.c_str());
      continue;
    }
    const ToolOutput out = runTool(ToolCall{c.tool, {}, {}}, withPath(c.path));
    EXPECT_EQ(out.output, c.output) << c.path << " " << c.tool;
    EXPECT_EQ(out.status ? "" : out.status.error().text, c.error) << c.path << " " << c.tool;
  }
}

TEST(RunTool, FeedsStandardInputWithoutDeadlock) {
  // More than any pipe holds, in both directions at once.
  std::string input;
  for (int i = 0; input.size() < (1 << 20); ++i) input += std::to_string(i) + "\n";
  ToolOutput echoed = run("cat", {}, input);
  EXPECT_TRUE(echoed.status);
  EXPECT_EQ(echoed.output, input);

  // A tool that never reads its input ends normally, and so does this process.
  ToolOutput ignored = run("true", {}, input);
  EXPECT_TRUE(ignored.status);

  // Without input the tool sees end of input at once.
  ToolOutput empty = run("cat", {});
  EXPECT_TRUE(empty.status);
  EXPECT_EQ(empty.output, "");
}

TEST(RunTool, ArgumentsAreNotReparsedAndTheEnvironmentIsTheGivenOneWithoutSecrets) {
  EnvList env = withPath("/usr/bin:/bin");
  env.push_back("TOCKWELL_PROCESS_TEST=given");
  env.push_back("TOCKWELL_HEARTBEAT_URL=https://h.example/secret");
  ToolOutput out = runTool(ToolCall{"sh",
                                    {"-c",
                                     "printf '[%s]' \"$@\" \"$TOCKWELL_PROCESS_TEST\" "
                                     "\"${TOCKWELL_HEARTBEAT_URL-unset}\"",
                                     "sh", "a b", "$HOME", "'"},
                                    {}},
                           env);
  EXPECT_TRUE(out.status);
  EXPECT_EQ(out.output, "[a b][$HOME]['][given][unset]");
}

}  // namespace
}  // namespace tockwell
