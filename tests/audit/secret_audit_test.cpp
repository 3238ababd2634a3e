// Where the secrets go. Every command runs the built client under strace against loopback
// services and the fake scheduler tools, with a ping URL and an API token that carry a
// recognisable marker. The marker, plain or in base64, must show up in nothing the client
// produces: not in an output stream, not in the argument list or environment of any process
// started (the job's included), and not in any file written, with two exceptions: a job's URL
// file, and the Secret that the cluster receives on kubectl's standard input, in base64.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "heartbeat/ping_service.h"
#include "jobs/job_sandbox.h"
#include "jobs/kubernetes/fake_kubectl.h"
#include "jobs/kubernetes/nightly_job.h"
#include "status/fake_status_api.h"
#include "support/binary_under_test.h"
#include "support/temp_dir.h"

namespace tockwell::audit {
namespace {

namespace fs = std::filesystem;
using heartbeat::testing::PingService;
using heartbeat::testing::Reply;
using testing::FakeStatusAPI;
using testing::JobSandbox;
using testing::ProcessResult;
using testing::readFile;
using testing::TempDir;
using Words = std::vector<std::string>;

constexpr std::string_view kMarker = "SECRETSECRETSECRET";
const std::string kPingPath = "/v1/ping/key-" + std::string(kMarker) + "/nightly";
const std::string kToken = "tw-" + std::string(kMarker) + "-token";
const std::string kRunID = "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b";
const std::string kPage = "11111111-1111-4111-8111-111111111111";

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 3; ++j) {
      group = (group << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0U);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      out += j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 63U] : '=';
    }
  }
  return out;
}

// The marker, and the part of its base64 form that does not depend on what surrounds it, for
// each of the three ways it can sit in the groups of three bytes.
std::vector<std::string> needles() {
  std::vector<std::string> found = {std::string(kMarker)};
  for (std::size_t offset = 0; offset < 3; ++offset) {
    const std::string encoded = base64(std::string(offset, '\0') + std::string(kMarker));
    const std::size_t skip = offset == 0 ? 0 : 4;
    const std::size_t end =
        (offset + kMarker.size()) % 3 == 0 ? encoded.size() : encoded.size() - 4;
    found.push_back(encoded.substr(skip, end - skip));
  }
  return found;
}

// Names each needle found in text, prefixed with where.
void scan(const std::string& where, std::string_view text, std::vector<std::string>& leaks) {
  for (const std::string& needle : needles()) {
    if (text.find(needle) != std::string_view::npos) {
      leaks.push_back(where + (needle == kMarker ? " holds the secret" : " holds it in base64"));
    }
  }
}

// The double-quoted strings of an strace line, in order, with their escapes undone.
std::vector<std::string> quotedStrings(std::string_view line) {
  std::vector<std::string> strings;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '"') continue;
    std::string text;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      text += line[i];
    }
    strings.push_back(std::move(text));
  }
  return strings;
}

struct Traced {
  ProcessResult result;
  std::vector<std::string> starts;   // each execve: program, argument list and environment
  std::vector<std::string> written;  // each path opened for writing or renamed to
};

std::string stracePath() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

// Keeps this test process's own descriptors (the loopback services' sockets among them) out of
// the processes it starts, so that a descriptor seen in a job was opened by the client.
void closeOnExec() {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename());
    if (fd > STDERR_FILENO) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
}

// Runs argv under strace, following every process it starts.
Traced traced(const Words& argv, const Words& env, const std::string& input = {}) {
  closeOnExec();
  TempDir logDir;
  const std::string log = logDir / "trace";
  Words words = {
      stracePath(), "-f",
      "-v",         "-qq",
      "-s",         "1048576",
      "-e",         "trace=execve,?execveat,openat,?open,?creat,?rename,renameat,?renameat2",
      "-e",         "signal=none",
      "-o",         log,
      "--"};
  words.insert(words.end(), argv.begin(), argv.end());
  Traced run;
  run.result = testing::runProcess(words, env, input, std::chrono::seconds(60));
  std::istringstream lines(readFile(log));
  for (std::string line; std::getline(lines, line);) {
    // "PID  call(arguments) = result": strace pads the PID to a width, so the call starts after
    // the run of spaces that follows it.
    const std::size_t open = line.find('(');
    const std::size_t space = line.find(' ');
    if (open == std::string::npos || space == std::string::npos || space > open) continue;
    const std::size_t callStart = line.find_first_not_of(' ', space);
    const std::string call = line.substr(callStart, open - callStart);
    const std::vector<std::string> strings = quotedStrings(line);
    if (call == "execve" || call == "execveat") {
      run.starts.push_back(line);
    } else if ((call == "open" || call == "openat") && !strings.empty()) {
      const std::string flags = line.substr(line.find('"' + strings[0]) + strings[0].size());
      if (flags.find("O_WRONLY") != std::string::npos ||
          flags.find("O_RDWR") != std::string::npos || flags.find("O_CREAT") != std::string::npos) {
        run.written.push_back(strings[0]);
      }
    } else if (call == "creat" && !strings.empty()) {
      run.written.push_back(strings[0]);
    } else if (call.starts_with("rename") && strings.size() >= 2) {
      run.written.push_back(strings.back());
    }
  }
  return run;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Every place in a traced run that holds the secret, apart from the allowed paths (files, or
// directories with everything below them).
std::vector<std::string> leaks(const Traced& run, const Words& allowed = {}) {
  std::vector<std::string> found;
  scan("standard output", run.result.out, found);
  scan("standard error", run.result.err, found);
  for (std::size_t i = 0; i < run.starts.size(); ++i) {
    std::string_view start = run.starts[i];
    // The process started here gets the environment it was given; what it passes on counts.
    if (i == 0) start = start.substr(0, start.find("], [\""));
    scan("the start " + std::string(start.substr(0, 160)), start, found);
  }
  for (const std::string& path : run.written) {
    const bool exempt = std::any_of(allowed.begin(), allowed.end(), [&path](const auto& a) {
      return path == a || path.starts_with(a + "/");
    });
    if (!exempt && isRegularFile(path)) scan("the file " + path, readFile(path), found);
  }
  return found;
}

// A job that records what it can see of the secret: the wrapper's argument list, its own, its
// environment and its open descriptors, each in a file next to the script; it prints a line to
// each stream and fails with 3.
std::string writeSpyJob(const TempDir& dir) {
  return dir.write("job.sh",
                   "here=$(dirname \"$0\")\n"
                   "cat /proc/$PPID/cmdline >\"$here/wrapper.cmdline\"\n"
                   "cat /proc/$$/cmdline >\"$here/job.cmdline\"\n"
                   "env >\"$here/job.env\"\n"
                   "ls -l /proc/$$/fd >\"$here/job.fds\"\n"
                   "echo job output\n"
                   "echo job error >&2\n"
                   "exit 3\n",
                   0700);
}

class SecretAudit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (stracePath().empty()) GTEST_SKIP() << "strace is not installed";
    const Traced probe = traced({"/bin/true"}, {});
    if (probe.starts.empty()) {
      GTEST_SKIP() << "strace cannot trace here (status " << probe.result.status
                   << "): " << probe.result.err;
    }
  }

  // Checks what the spy job saw: a run that reached it, no secret, and no descriptor of the
  // wrapper's (a connection or the URL file) left open in it.
  void expectSpyJobSawNothing(const TempDir& dir, const std::string& urlFile = {}) const {
    EXPECT_NE(readFile(dir / "wrapper.cmdline").find(std::string(TOCKWELL_BINARY) + '\0' + "run"),
              std::string::npos);
    EXPECT_NE(readFile(dir / "job.env").find("PATH="), std::string::npos);
    const std::string fds = readFile(dir / "job.fds");
    EXPECT_EQ(fds.find("socket:"), std::string::npos) << fds;
    if (!urlFile.empty()) {
      EXPECT_EQ(fds.find(urlFile), std::string::npos) << fds;
    }
  }
};

TEST_F(SecretAudit, RunAndLog) {
  PingService service;
  TempDir dir;
  const std::string url = service.url(kPingPath);
  const std::string urlFile = dir.write("ping-url", url + "\n", 0600);
  const std::string job = writeSpyJob(dir);
  const Words base = {"HOME=" + dir.path(), "PATH=/usr/bin:/bin",
                      "TOCKWELL_API_URL=http://127.0.0.1:1", "TOCKWELL_API_TOKEN=" + kToken};
  const auto with = [&base](const std::string& entry) {
    Words env = base;
    env.push_back(entry);
    return env;
  };
  struct Case {
    std::string name;
    Words env;
    std::vector<Reply> replies;  // answers in turn; an empty list: every request is answered
    std::string err;
  };
  const std::vector<Case> cases = {
      {"URL in the environment", with("TOCKWELL_HEARTBEAT_URL=" + url), {}, "job error\n"},
      {"URL file", with("TOCKWELL_HEARTBEAT_CONFIG=" + urlFile), {}, "job error\n"},
      {"service refuses",
       with("TOCKWELL_HEARTBEAT_URL=" + url),
       {{409, "{}"}, {409, "{}"}, {409, "{}"}},
       "tockwell: event messages could not be submitted because start was not confirmed\n"
       "tockwell: start check-in failed; running the command anyway\njob error\n"
       "tockwell: terminal check-in failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.answerInTurn(c.replies);
    const std::size_t before = service.requests().size();
    const Traced run =
        traced({TOCKWELL_BINARY, "run", "--message=note", "--", "/bin/sh", job}, c.env);
    EXPECT_EQ(run.result.status, 3);
    EXPECT_EQ(run.result.out, "job output\n");
    EXPECT_EQ(run.result.err, c.err);
    EXPECT_EQ(leaks(run), Words());
    expectSpyJobSawNothing(dir, urlFile);
    // The secret went where it belongs: into the request paths, never into a body.
    const auto requests = service.requests();
    ASSERT_GT(requests.size(), before);
    for (std::size_t i = before; i < requests.size(); ++i) {
      EXPECT_NE(requests[i].target.find(kMarker), std::string::npos) << requests[i].line();
      EXPECT_EQ(requests[i].body.find(kMarker), std::string::npos) << requests[i].line();
    }
  }

  // A service that cannot be reached, a command that cannot be started, the log command, and
  // ping URLs that are refused with the secret in each of their parts.
  const std::string closed = "http://127.0.0.1:1" + kPingPath;
  struct Other {
    Words args;
    Words env;
    int status;
    std::string err;
  };
  const std::string invalidPrefix = "tockwell: heartbeat configuration is invalid: ";
  const std::vector<Other> others = {
      {{"run", "--", "/bin/true"},
       with("TOCKWELL_HEARTBEAT_URL=" + closed),
       0,
       "tockwell: start check-in failed; running the command anyway\n"
       "tockwell: terminal check-in failed\n"},
      {{"run", "--", "/nonexistent/job"},
       with("TOCKWELL_HEARTBEAT_URL=" + url),
       127,
       "tockwell: could not start the command: ..."},
      {{"log", "--run-id", kRunID, "--text", "note"},
       with("TOCKWELL_HEARTBEAT_CONFIG=" + urlFile),
       0,
       ""},
      {{"log", "--run-id", kRunID, "--text", "note"},
       with("TOCKWELL_HEARTBEAT_URL=" + closed),
       1,
       "tockwell: event message check-in failed\n"},
      {{"log", "--run-id", kRunID, "--text", "note"},
       with("TOCKWELL_HEARTBEAT_URL=" + url + "?" + std::string(kMarker)),
       2,
       invalidPrefix + "expected a ping URL without query or fragment\n"},
      {{"run", "--", "/bin/true"},
       with("TOCKWELL_HEARTBEAT_URL=https://" + std::string(kMarker) + "@hc.example.com" +
            kPingPath),
       2,
       invalidPrefix + "expected a ping URL without query or fragment\n"},
      {{"run", "--", "/bin/true"},
       with("TOCKWELL_HEARTBEAT_URL=http://hc.example.com" + kPingPath),
       2,
       invalidPrefix + "ping URL must use HTTPS\n"},
      {{"run", "--", "/bin/true"},
       with("TOCKWELL_HEARTBEAT_URL=" + url + "/" + std::string(kMarker)),
       2,
       invalidPrefix + "expected /v1/ping/<key>/<slug>\n"},
  };
  service.answerInTurn({});
  for (const Other& c : others) {
    SCOPED_TRACE(c.args[0] + " " + c.env.back());
    Words argv = {TOCKWELL_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const Traced run = traced(argv, c.env);
    EXPECT_EQ(run.result.status, c.status);
    if (c.err.ends_with("...")) {
      EXPECT_TRUE(run.result.err.starts_with(c.err.substr(0, c.err.size() - 3))) << run.result.err;
    } else {
      EXPECT_EQ(run.result.err, c.err);
    }
    EXPECT_EQ(leaks(run), Words());
  }
  for (const auto& request : service.requests()) {
    EXPECT_EQ(request.body.find(kMarker), std::string::npos) << request.line();
  }
}

class JobAudit : public SecretAudit {
 protected:
  ProcessResult job(const Words& words, const std::string& input = {}, const Words& allowed = {}) {
    Words argv = {TOCKWELL_BINARY, "job"};
    argv.insert(argv.end(), words.begin(), words.end());
    const Traced run = traced(argv, env(), input);
    Words exempt = allowed;
    for (const char* name : {"cron-job", "timer-job", "kube-job"}) {
      exempt.push_back(sandbox_.jobPath(name, "url"));
    }
    EXPECT_EQ(leaks(run, exempt), Words()) << words[0];
    return run.result;
  }
  virtual Words env() const { return sandbox_.environment(); }

  JobSandbox sandbox_;
};

TEST_F(JobAudit, CronAndSystemdJobs) {
  PingService service;
  TempDir dir;
  const std::string url = service.url(kPingPath);
  const std::string spy = writeSpyJob(dir);
  const std::string urlFile = dir.write("ping-url", url + "\n", 0600);
  const auto install = [&spy](const std::string& name, const std::string& scheduler,
                              const std::string& schedule, const std::string& source) {
    Words words = {"install", "--name", name, "--scheduler", scheduler, "--schedule", schedule};
    if (source.empty()) {
      words.push_back("--url-stdin");
    } else {
      words.insert(words.end(), {"--url-file", source});
    }
    words.insert(words.end(), {"--", "/bin/sh", spy});
    return words;
  };

  EXPECT_EQ(job(install("cron-job", "cron", "0 2 * * *", ""), url).status, 0);
  EXPECT_EQ(job(install("timer-job", "systemd", "*-*-* 02:00:00", urlFile)).status, 0);
  EXPECT_EQ(job({"list"}).status, 0);
  EXPECT_EQ(job({"status", "cron-job"}).status, 0);
  EXPECT_EQ(job({"status", "timer-job"}).status, 0);
  EXPECT_EQ(readFile(sandbox_.jobPath("cron-job", "url")), url + "\n");

  // What cron would start: the runner script, with the URL file named in its environment.
  const std::string runner = sandbox_.jobPath("cron-job", "run.sh");
  const Traced run = traced({"/bin/sh", runner}, {"HOME=" + sandbox_.home(), "PATH=/usr/bin:/bin"});
  EXPECT_EQ(run.result.status, 3);
  EXPECT_EQ(run.result.err, "job error\n");
  EXPECT_EQ(leaks(run), Words());
  expectSpyJobSawNothing(dir, sandbox_.jobPath("cron-job", "url"));
  EXPECT_EQ(readFile(dir / "job.env").find("TOCKWELL_HEARTBEAT_CONFIG"), std::string::npos);
  ASSERT_FALSE(service.requests().empty());

  // Failed installs name no secret either.
  const std::string openFile = dir.write("open-url", url + "\n", 0644);
  struct Failure {
    Words words;
    std::string input;
    int status;
    std::string err;
  };
  sandbox_.failTool("crontab-install");
  for (const Failure& f : {
           Failure{install("cron-job", "cron", "0 3 * * *", ""), url, 1,
                   "tockwell: could not install job: could not update crontab\n"},
           Failure{install("bad-url", "cron", "0 3 * * *", ""), url + "?" + std::string(kMarker), 2,
                   "tockwell: could not read the ping URL: invalid ping URL\n"},
           Failure{install("bad-url", "cron", "0 3 * * *", openFile), "", 2,
                   "tockwell: could not read the ping URL: URL source must be a private regular "
                   "file\n"},
       }) {
    const ProcessResult result = job(f.words, f.input);
    EXPECT_EQ(result.status, f.status);
    EXPECT_EQ(result.err, f.err);
  }
  fs::remove(sandbox_.state() + "/fail-crontab-install");

  EXPECT_EQ(job({"remove", "cron-job"}).status, 0);
  EXPECT_EQ(job({"remove", "timer-job"}).status, 0);
}

class KubernetesAudit : public JobAudit {
 protected:
  KubernetesAudit() {
    fs::create_symlink(std::string(TOCKWELL_TEST_TOOLS_DIR) + "/kubectl",
                       sandbox_.bin() + "/kubectl");
  }
  Words env() const override {
    Words env = sandbox_.environment();
    env.push_back("FAKE_KUBECTL_DIR=" + cluster_.path());
    return env;
  }
  ProcessResult kubeJob(const Words& words, const std::string& input = {}) {
    // The fake cluster's own store holds the Secret, as a cluster does; what it was sent is
    // checked below.
    return job(words, input, {cluster_.path()});
  }
  std::vector<nlohmann::json> calls() const { return testing::readCallLog(cluster_.path()); }

  TempDir cluster_;
};

TEST_F(KubernetesAudit, TheSecretTravelsOnlyInTheAppliedManifest) {
  const std::string url = "https://hc.example.com" + kPingPath;
  const Words install = testing::kubernetesInstallWords("kube-job");
  EXPECT_EQ(kubeJob(install, url).status, 0);
  EXPECT_EQ(kubeJob({"status", "kube-job"}).status, 0);
  { std::ofstream(cluster_ / "failures") << "apply\n"; }
  const ProcessResult refused = kubeJob(install, url);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "tockwell: could not install job: kubectl could not apply the Secret and CronJob; "
            "inspect the selected cluster and retry\n");
  fs::remove(cluster_ / "failures");
  EXPECT_EQ(kubeJob({"remove", "kube-job"}).status, 0);

  int applies = 0;
  for (const nlohmann::json& call : calls()) {
    std::vector<std::string> found;
    for (const std::string arg : call["args"]) scan("kubectl argument", arg, found);
    std::string input = call["stdin"];
    if (call["args"].size() > 4 && call["args"][4] == "apply") {
      ++applies;
      const nlohmann::json manifest = nlohmann::json::parse(input);
      const std::string encoded = base64(url);
      EXPECT_EQ(manifest["items"][0]["kind"], "Secret");
      EXPECT_EQ(manifest["items"][0]["data"]["url"], encoded);
      input.erase(input.find(encoded), encoded.size());
    }
    scan("kubectl input outside the Secret", input, found);
    EXPECT_EQ(found, Words()) << call.dump();
  }
  EXPECT_EQ(applies, 2);
}

// The status commands with the token in the environment or in a file: the token reaches the
// service in the Authorization header and nowhere else, whatever the service answers.
TEST_F(SecretAudit, StatusToken) {
  TempDir dir;
  const std::string tokenFile = dir.write("token", kToken + "\n", 0600);
  const std::string list = R"({"pages": [{"id": ")" + kPage + R"(", "title": "Main"}]})";
  const std::string described = R"({"page": {"id": ")" + kPage + R"(", "title": "Main"}})";
  const std::string pages = "/v1/tenant/status-pages/";
  FakeStatusAPI elsewhere;
  struct Case {
    Words args;
    FakeStatusAPI::Reply listed;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"list"}, {200, list}, 0, ""},
      {{"describe", "Main"}, {200, list}, 0, ""},
      {{"pause", "Main", "--reason", "reboot"}, {200, list}, 0, ""},
      {{"list"}, {500, R"({"error": "internal"})"}, 1, "tockwell: status API returned HTTP 500\n"},
      {{"list"}, {401, ""}, 1, "tockwell: status API returned HTTP 401\n"},
      {{"list"},
       {302, "", {}, elsewhere.origin() + pages},
       1,
       "tockwell: status API returned HTTP 302\n"},
      {{"list"}, {200, "{\"pages\": 7}"}, 1, "tockwell: status API response is invalid\n"},
  };
  for (const std::string& source :
       {"TOCKWELL_API_TOKEN=" + kToken, "TOCKWELL_API_TOKEN_FILE=" + tokenFile}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(source + " status " + c.args[0] + " answered " +
                   std::to_string(c.listed.status));
      FakeStatusAPI service;
      service.on("GET", pages, c.listed);
      service.on("GET", pages + kPage + "/describe", {200, described});
      service.on("POST", pages + kPage + "/pause", {200, described});
      Words argv = {TOCKWELL_BINARY, "status"};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const Traced run =
          traced(argv, {"HOME=" + dir.path(), "TOCKWELL_API_URL=" + service.origin(), source});
      EXPECT_EQ(run.result.status, c.status);
      EXPECT_EQ(run.result.err, c.err);
      EXPECT_EQ(leaks(run), Words());
      EXPECT_EQ(run.starts.size(), 1U);
      EXPECT_EQ(run.written, Words());
      ASSERT_FALSE(service.requests().empty());
      for (const auto& seen : service.requests()) {
        EXPECT_EQ(seen.header("Authorization"), "Bearer " + kToken);
        EXPECT_EQ(seen.target.find(kMarker), std::string::npos);
        EXPECT_EQ(seen.body.find(kMarker), std::string::npos);
        for (const auto& [name, value] : seen.headers) {
          if (name != "Authorization") {
            EXPECT_EQ(value.find(kMarker), std::string::npos) << name;
          }
        }
      }
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());

  // Settings refused before anything is sent, and a service that cannot be reached.
  struct Refused {
    Words env;
    int status;
    std::string err;
  };
  for (const Refused& r : {
           Refused{{"TOCKWELL_API_TOKEN=" + kToken + "\n"},
                   2,
                   "tockwell: a valid tenant API token is required\n"},
           Refused{{"TOCKWELL_API_TOKEN=" + kToken, "TOCKWELL_API_TOKEN_FILE=" + tokenFile},
                   2,
                   "tockwell: choose one API token source\n"},
           Refused{{"TOCKWELL_API_TOKEN=" + kToken, "TOCKWELL_API_URL=http://hc.example.com"},
                   2,
                   "tockwell: API origin requires HTTPS\n"},
           Refused{{"TOCKWELL_API_TOKEN=" + kToken,
                    "TOCKWELL_API_URL=https://" + kToken + "@hc.example.com"},
                   2,
                   "tockwell: TOCKWELL_API_URL must be an API origin without credentials, path or "
                   "query\n"},
           Refused{{"TOCKWELL_API_TOKEN=" + kToken, "TOCKWELL_API_URL=http://127.0.0.1:1"},
                   1,
                   "tockwell: status API request failed\n"},
       }) {
    Words env = {"HOME=" + dir.path()};
    env.insert(env.end(), r.env.begin(), r.env.end());
    const Traced run = traced({TOCKWELL_BINARY, "status", "list"}, env);
    EXPECT_EQ(run.result.status, r.status) << r.env.back();
    EXPECT_EQ(run.result.err, r.err);
    EXPECT_EQ(leaks(run), Words());
  }
}

}  // namespace
}  // namespace tockwell::audit
