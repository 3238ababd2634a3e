/*
 * Checks where the client takes its ping URL and protocol from, and which URLs it accepts. Tests
 * pass environment entries to monitorURL through the verdict helpers, which reduce the result to
 * an empty string or the error text, so that tables can compare it directly. URLs given in the
 * environment are judged first, then URLs read from a private file. The file tests use a new
 * temporary directory each and depend on real file types and permission bits.
 */
#include "heartbeat/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/host_forms.h"
#include "support/temp_dir.h"

namespace tockwell::heartbeat {
namespace {

using testing::TempDir;

constexpr const char* kShape = "expected a ping URL without query or fragment";
constexpr const char* kHttps = "ping URL must use HTTPS";
constexpr const char* kPath = "expected /v1/ping/<key>/<slug>";
// Concerns the file's type, permissions or absence; the next text concerns its content.
constexpr const char* kNotPrivate = "config must be a readable, private regular file";
constexpr const char* kUnreadable = "config cannot be read or is too large";

// "" when the URL is accepted, else the error text.
std::string verdict(const EnvList& env) {
  Result<Url> url = monitorURL(env);
  return url ? "" : url.error().text;
}

// Passes the URL as the sole entry, so no config file takes part in the judgement.
std::string verdictForURL(const std::string& url) {
  return verdict({"TOCKWELL_HEARTBEAT_URL=" + url});
}

// The rows after the length cases are grouped by the check that refuses them: shape, then scheme,
// then path. The scheme may be in any case, but plain http needs exactly localhost in lower case
// or a full loopback address, so LOCALHOST and 127.1 are refused.
TEST(MonitorURL, JudgesURLsFromTheEnvironment) {
  // This prefix is 28 bytes long, so 4068 more reach the limit of 4096 and one further byte
  // exceeds it.
  const std::string longPath = "https://h.example/v1/ping/k/";
  const struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {"https://h.example/v1/ping/k/s", ""},
      {"HTTPS://h.example/v1/ping/k/s", ""},
      {"https://h.example:8443/v1/ping/k/s/", ""},
      {"https://h.example//v1/ping/k/s", ""},
      {"https://h.example/api/v1/ping/k/s", ""},
      {"https://h.example/v1/ping/tenants/t/k/s", ""},
      {"https://h.example/api/v1/ping/tenants/t/k/s", ""},
      {"https://h.example/v1/ping/k%2Fs", ""},  // the decoded path is what counts
      {"http://localhost/v1/ping/k/s", ""},
      {"http://localhost:8080/v1/ping/k/s", ""},
      {"http://127.0.0.1/v1/ping/k/s", ""},
      {"http://127.8.9.10:9/v1/ping/k/s", ""},
      {"http://[::1]/v1/ping/k/s", ""},
      {"http://[::1]:9/v1/ping/k/s", ""},
      {"http://[::ffff:127.0.0.1]/v1/ping/k/s", ""},
      // Length: 4096 bytes pass the length check, 4097 do not.
      {longPath + std::string(4096 - longPath.size(), 's'), ""},
      {longPath + std::string(4097 - longPath.size(), 's'), "ping URL exceeds 4096 bytes"},
      // Shape.
      {"", kShape},
      {"not a url", kShape},
      {"https://h.example/v1/ping/k/s\n", kShape},  // the environment value is not trimmed
      {"https:///v1/ping/k/s", kShape},
      {"https://user@h.example/v1/ping/k/s", kShape},
      {"https://user:pw@h.example/v1/ping/k/s", kShape},
      {"https://h.example/v1/ping/k/s?x=1", kShape},
      {"https://h.example/v1/ping/k/s#frag", kShape},
      // Scheme.
      {"http://h.example/v1/ping/k/s", kHttps},
      {"http://LOCALHOST/v1/ping/k/s", kHttps},
      {"http://localhost.localdomain/v1/ping/k/s", kHttps},
      {"http://127.1/v1/ping/k/s", kHttps},
      {"http://[::2]/v1/ping/k/s", kHttps},
      {"ftp://h.example/v1/ping/k/s", kHttps},
      // Path.
      {"https://h.example", kPath},
      {"https://h.example/", kPath},
      {"https://h.example/v1/ping/k", kPath},
      {"https://h.example/v1/ping/k/s/x", kPath},
      {"https://h.example/v1//ping/k/s", kPath},
      {"https://h.example/v1/ping/k//s", kPath},
      {"https://h.example/api/api/v1/ping/k/s", kPath},
      {"https://h.example/v1/ping/tenants//k/s", kPath},
      {"https://h.example/v1/ping/tenants/t/k", kPath},
      {"https://h.example/v2/ping/k/s", kPath},
      {"https://h.example/V1/ping/k/s", kPath},
      // The first failed check decides.
      {"http://user@h.example/v2?q", kShape},
      {"http://h.example/v2", kHttps},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdictForURL(c.url), c.expected) << c.url;
  }
}

// Every host form: accepted over HTTPS; over plain http only a loopback address is.
TEST(MonitorURL, JudgesEveryHostForm) {
  // The shared table gives for each authority the host expected after parsing, or null where the
  // authority must be refused, and whether it is a loopback address.
  for (const auto& form : tockwell::testing::kHostForms) {
    const std::string path = std::string(form.authority) + "/v1/ping/k/s";
    SCOPED_TRACE(path);
    Result<Url> url = monitorURL({"TOCKWELL_HEARTBEAT_URL=https://" + path});
    if (form.host == nullptr) {
      EXPECT_EQ(verdictForURL("https://" + path), kShape);
      // A refused form has no parsed host to compare, and reading url below would not be valid.
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error().text;
    EXPECT_EQ(url->host, form.host);
    EXPECT_EQ(verdictForURL("http://" + path), form.loopback ? "" : kHttps);
  }
}

// The api and tenants parts are optional for acceptance but must survive in the path, because
// check-in requests are built on it.
TEST(MonitorURL, KeepsTheApiAndTenantSegments) {
  Result<Url> url =
      monitorURL({"TOCKWELL_HEARTBEAT_URL=https://h.example/api/v1/ping/tenants/t/k/s"});
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->host, "h.example");
  EXPECT_EQ(url->path, "/api/v1/ping/tenants/t/k/s");
}

// The last of several entries wins, even when it is empty. A longer name or one in lower case does
// not count as the variable, so the result is the same as for a missing URL.
TEST(MonitorURL, TakesTheLastEntryOfExactlyTheVariable) {
  EXPECT_EQ(verdict({"TOCKWELL_HEARTBEAT_URL=bad", "TOCKWELL_HEARTBEAT_URL=https://h/v1/ping/k/s"}),
            "");
  EXPECT_EQ(verdict({"TOCKWELL_HEARTBEAT_URL=https://h/v1/ping/k/s", "TOCKWELL_HEARTBEAT_URL="}),
            kShape);
  EXPECT_EQ(verdict({"TOCKWELL_HEARTBEAT_URLS=https://h/v1/ping/k/s"}), kShape);
  EXPECT_EQ(verdict({"tockwell_heartbeat_url=https://h/v1/ping/k/s"}), kShape);
}

class MonitorURLFile : public ::testing::Test {
 protected:
  std::string verdictForFile(const std::string& path) {
    // The URL variable is present but empty, which does not count as a second source; otherwise
    // each file test would end in the error about choosing one.
    return verdict({"TOCKWELL_HEARTBEAT_URL=", "TOCKWELL_HEARTBEAT_CONFIG=" + path});
  }
  TempDir dir;
  const std::string url = "https://h.example/v1/ping/k/s";
};

// The size limit applies before trimming: a file padded with spaces to 4096 bytes passes, and one
// of 4097 fails although the trimmed URL would be short. Permission bits for group or others make
// the file not private, while the owner's bits may vary, as 0400 and 0700 show.
TEST_F(MonitorURLFile, ReadsAPrivateRegularFileAndTrimsIt) {
  const struct {
    std::string content;
    int mode;
    std::string expected;
  } cases[] = {
      {url, 0600, ""},
      {url + "\n", 0400, ""},
      {"\t " + url + "\r\n\xC2\xA0", 0700, ""},  // Unicode white space, no-break space included
      {url + std::string(4096 - url.size(), ' '), 0600, ""},
      {url + std::string(4097 - url.size(), ' '), 0600, kUnreadable},
      {"", 0600, kShape},
      {" \n\t", 0600, kShape},
      {url, 0640, kNotPrivate},
      {url, 0604, kNotPrivate},
      {url, 0620, kNotPrivate},
      {"https://h.example/v1/ping/k", 0600, kPath},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own file, so neither content nor mode is left over from an
    // earlier case.
    const std::string path = dir.write("url" + std::to_string(n++), c.content, c.mode);
    // The octal output shows the mode in its usual form, such as 640.
    EXPECT_EQ(verdictForFile(path), c.expected) << c.content << " mode " << std::oct << c.mode;
  }
}

TEST_F(MonitorURLFile, RefusesWhatIsNotAPrivateRegularFile) {
  const std::string target = dir.write("url", url, 0600);
  // The link's target is a valid private file, so the refusal is due to the link itself.
  ASSERT_EQ(::symlink(target.c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // must not block the client
  ASSERT_EQ(::mkdir((dir / "subdir").c_str(), 0700), 0);
  // A missing file gives the same text as one of the wrong type, so the message does not tell them
  // apart.
  for (const std::string name : {"link", "fifo", "subdir", "missing"}) {
    EXPECT_EQ(verdictForFile(dir / name), kNotPrivate) << name;
  }
  // A character device that exists outside the temporary directory, so no privileges are needed to
  // test one.
  EXPECT_EQ(verdictForFile("/dev/null"), kNotPrivate);
}

TEST_F(MonitorURLFile, BothSourcesAreRefusedBeforeEitherIsLookedAt) {
  // Each source is bad in its own way, so an error about the URL or the file would show that one
  // had been examined first.
  EXPECT_EQ(verdict({"TOCKWELL_HEARTBEAT_URL=not a url", "TOCKWELL_HEARTBEAT_CONFIG=/missing"}),
            "choose one URL source");
  // With the URL variable absent altogether, the file alone is enough.
  EXPECT_EQ(verdict({"TOCKWELL_HEARTBEAT_CONFIG=" + dir.write("url", url, 0600)}), "");
}

// Absent and empty differ: without the variable the answer is native, while an empty value comes
// back as it is. The last entry wins here too, and the value is returned without a check or a
// change of case, as CRONITOR shows.
TEST(ProtocolFromEnvironment, IsNativeUnlessTheVariableIsPresent) {
  EXPECT_EQ(protocolFromEnvironment({}), "native");
  EXPECT_EQ(protocolFromEnvironment({"TOCKWELL_HEARTBEAT_PROTOCOL=cronitor"}), "cronitor");
  EXPECT_EQ(protocolFromEnvironment({"TOCKWELL_HEARTBEAT_PROTOCOL="}), "");
  EXPECT_EQ(protocolFromEnvironment(
                {"TOCKWELL_HEARTBEAT_PROTOCOL=cronitor", "TOCKWELL_HEARTBEAT_PROTOCOL=CRONITOR"}),
            "CRONITOR");
}

}  // namespace
}  // namespace tockwell::heartbeat
