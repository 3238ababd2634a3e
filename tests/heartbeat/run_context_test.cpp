/*
 * Feeds byte streams, command lines and environment lists to the heartbeat code and compares the
 * results with exact expectations. The tail tests write chunks into a boundedTail and read it
 * through bytes(), which yields at most 16,384 bytes of valid UTF-8 from the end of the stream.
 * pattern() supplies text that goes on where the previous chunk stopped, so the expected tail is a
 * plain suffix of everything written. The remaining tests compare the JSON body built from a
 * command's words, the platform string it contains, and the environment entries that survive
 * filtering.
 */
#include "heartbeat/run_context.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "text/utf8.h"

namespace tockwell::heartbeat {
namespace {

const std::string kEuro = "\xE2\x82\xAC";  // a three-byte character
const std::string kReplacement = "\xEF\xBF\xBD";

// Letters a to z in a cycle, beginning `offset` places in. Passing the length written so far joins
// the chunks seamlessly: pattern(4, 16384) begins with "e", since 16384 % 26 is 4. As 26 does not
// divide the window size, a tail that is rotated or a few bytes off differs from the expected one.
std::string pattern(std::size_t size, std::size_t offset = 0) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (offset + i) % 26);
  return text;
}

TEST(BoundedTail, KeepsTheLastBytesWrittenWhateverTheChunks) {
  // The sizes sit around the limit: exactly full, one byte over, and a full-window chunk that must
  // push out the single byte before it. 16000 + 500 passes the limit by 116 bytes, so only part of
  // an older chunk may go.
  const struct {
    std::vector<std::size_t> chunks;
  } cases[] = {
      {{}},
      {{1}},
      {{16384}},
      {{16385}},
      {{16383, 1}},
      {{16384, 1}},
      {{20000, 10}},
      {{1, 16384}},
      {{10000, 10000, 10000}},
      {{16000, 500, 16383, 2}},
      {std::vector<std::size_t>(4096, 4)},  // 16,384 bytes in small chunks
      {std::vector<std::size_t>(4097, 4)},
  };
  for (const auto& c : cases) {
    boundedTail tail;
    std::string all;
    for (std::size_t size : c.chunks) {
      const std::string chunk = pattern(size, all.size());
      // Write reports the whole chunk as taken, even for 20000 bytes, of which 3616 are dropped.
      EXPECT_EQ(tail.Write(chunk), size);
      all += chunk;
    }
    const std::string expected = all.size() > 16384 ? all.substr(all.size() - 16384) : all;
    EXPECT_EQ(tail.bytes(), expected)
        << "after " << all.size() << " bytes in " << c.chunks.size() << " chunks";
  }
}

TEST(BoundedTail, HoldsOneMebibyteAsItsLast16KiB) {
  boundedTail tail;
  std::string all;
  for (int i = 0; i < 256; ++i) {
    const std::string chunk = pattern(4096, all.size());
    tail.Write(chunk);
    all += chunk;
  }
  EXPECT_TRUE(tail.bytes() == all.substr(all.size() - 16384));
}

TEST(BoundedTail, RepairsUTF8WhenReadOut) {
  // The window starts with the last two bytes of a three-byte character: the replacement for
  // them makes the text too long, so it is dropped again.
  {
    boundedTail tail;
    // These are 16387 bytes, so "abc" has already fallen out; the "y" then pushes out the first
    // byte of kEuro.
    tail.Write("abc" + kEuro + std::string(16381, 'x'));
    tail.Write("y");
    const std::string out = tail.bytes();
    EXPECT_EQ(out.size(), 16382u);
    EXPECT_TRUE(out == std::string(16381, 'x') + "y");
  }
  // A window that ends inside a character ends with one replacement.
  {
    boundedTail tail;
    tail.Write("ok " + kEuro.substr(0, 2));
    EXPECT_EQ(tail.bytes(), "ok " + kReplacement);
  }
  // Whole characters are kept; several invalid runs give one replacement each.
  {
    boundedTail tail;
    // The literals are joined with + because "\xFEa" would be read as one longer hex escape.
    tail.Write(kEuro + "\xFF\xFE" + "a" + "\x80" + kEuro);
    EXPECT_EQ(tail.bytes(), kEuro + kReplacement + "a" + kReplacement + kEuro);
  }
}

TEST(BoundedTail, ReadsArbitraryBytesAsValidUTF8OfAtMost16KiB) {
  std::mt19937 random(42);
  for (int round = 0; round < 20; ++round) {
    boundedTail tail;
    // Written twice, the chunk gives 10000 bytes in round 0, first passes the window in round 4 (2
    // * 9000), and is larger than the window by itself from round 12 on (17000).
    std::string chunk(5000 + round * 1000, '\0');
    for (char& c : chunk) c = static_cast<char>(random());
    tail.Write(chunk);
    tail.Write(chunk);
    const std::string out = tail.bytes();
    // The limit holds after the repair, although a three-byte replacement may stand for a single
    // invalid byte.
    EXPECT_LE(out.size(), 16384u);
    EXPECT_TRUE(utf8::isValid(out));
  }
}

TEST(BoundedTail, LetsTwoWritersInterleaveWholeChunks) {
  boundedTail tail;
  const auto writer = [&tail](char letter) {
    // The window and the total of 256000 bytes are both multiples of 64, so chunk borders in the
    // tail fall on multiples of 64, and a block with mixed letters means that two writes were
    // interleaved.
    const std::string chunk(64, letter);
    for (int i = 0; i < 2000; ++i) tail.Write(chunk);
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();
  const std::string out = tail.bytes();
  ASSERT_EQ(out.size(), 16384u);
  for (std::size_t i = 0; i < out.size(); i += 64) {
    EXPECT_EQ(out.substr(i, 64), std::string(64, out[i])) << "chunk at " << i << " was split";
  }
}

TEST(ExecutionNote, NamesTheExecutableAndTheScriptOfAnInterpreter) {
  const std::string platform(buildPlatform());
  // Both arguments are JSON strings with their quotes, pasted in as they are. An empty script
  // leaves the key out, and the key order matters because the body is compared as text.
  const auto note = [&](const std::string& executable, const std::string& script) {
    return R"({"client_version":"1.3.1","executable":)" + executable +
           R"(,"kind":"tockwell_execution","platform":")" + platform + "\"" +
           (script.empty() ? "" : R"(,"script":)" + script) + R"(,"version":"1"})";
  };
  // Names are cut to their last path part once trailing slashes are gone: "a/b/" gives "b", "/"
  // stays "/", and an empty script word gives ".". A backslash does not separate. The interpreter
  // is matched by its whole name, so python3.11 and bash.exe yield no script, and neither does an
  // option such as -c.
  const struct {
    std::vector<std::string> words;
    std::string expected;
  } cases[] = {
      {{"/usr/bin/python3", "/opt/jobs/report.py"}, note(R"("python3")", R"("report.py")")},
      {{"/usr/bin/python3", "-c", "print(1)"}, note(R"("python3")", "")},
      {{"Python", "Job.PY"}, note(R"("Python")", R"("Job.PY")")},
      {{"PYTHON", "a/b/"}, note(R"("PYTHON")", R"("b")")},
      {{"python3.11", "x.py"}, note(R"("python3.11")", "")},
      {{"bash.exe", "x.sh"}, note(R"("bash.exe")", "")},
      {{"powershell.exe", "C:\\x.ps1"}, note(R"("powershell.exe")", R"("C:\\x.ps1")")},
      {{"sh"}, note(R"("sh")", "")},
      {{"sh", ""}, note(R"("sh")", R"(".")")},
      {{"/usr/local/bin/my-job", "report.py"}, note(R"("my-job")", "")},
      {{"./jobs//"}, note(R"("jobs")", "")},
      {{"/"}, note(R"("/")", "")},
      {{"node", "<b>&.js"}, note(R"("node")", R"("\u003cb\u003e\u0026.js")")},
      {{"bad\xFF"}, note(R"("bad\ufffd")", "")},
  };
  for (const auto& c : cases) {
    const ExecutionNote result = executionNote(c.words);
    EXPECT_EQ(result.body, c.expected) << c.words[0];
    EXPECT_EQ(result.media, "application/json");
  }
}

TEST(ExecutionNote, NamesThePlatformTheClientWasBuiltFor) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(buildPlatform(), "linux/amd64");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_EQ(buildPlatform(), "linux/arm64");
#elif defined(__linux__) && defined(__arm__)
  EXPECT_EQ(buildPlatform(), "linux/arm");
#endif
}

TEST(WithoutHeartbeatSecret, RemovesExactlyTheCredentialVariables) {
  const EnvList env = {
      "PATH=/bin",
      "TOCKWELL_HEARTBEAT_URL=https://h/v1/ping/k/s",
      "TOCKWELL_HEARTBEAT_URLS=kept",
      "TOCKWELL_HEARTBEAT_CONFIG=/etc/url",
      "tockwell_heartbeat_url=kept",
      "TOCKWELL_HEARTBEAT_PROTOCOL=cronitor",
      "TOCKWELL_API_URL=https://api",
      "TOCKWELL_API_TOKEN=secret",
      "TOCKWELL_API_TOKEN_FILE=/etc/token",
      "TOCKWELL_API_TOKENS=kept",
      "TOCKWELL_HEARTBEAT_URL=twice",
      "HOME=/root",
  };
  const EnvList copy = env;
  // Names are compared whole and with their case, so the longer and lower-case ones stay. Both
  // entries of the repeated URL variable go, and the survivors keep their order.
  EXPECT_EQ(withoutClientSecrets(env),
            (EnvList{"PATH=/bin", "TOCKWELL_HEARTBEAT_URLS=kept", "tockwell_heartbeat_url=kept",
                     "TOCKWELL_API_URL=https://api", "TOCKWELL_API_TOKENS=kept", "HOME=/root"}));
  EXPECT_EQ(env, copy);
}

}  // namespace
}  // namespace tockwell::heartbeat
