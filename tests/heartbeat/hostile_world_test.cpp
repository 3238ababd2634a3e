// The built executable in a world that is not kind: a service whose answers never end, a process
// short of descriptors or address space, a parent that ignored signals. Whatever it meets, the
// job runs with what it was given and the wrapper exits with the job's status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <memory>
#include <string>
#include <vector>

#include "sanitizers/sanitized.h"
#include "support/keep_alive_service.h"
#include "support/running_binary.h"
#include "support/served.h"
#include "support/temp_dir.h"
#include "support/tls_fixture.h"

namespace tockwell::heartbeat {
namespace {

using tockwell::testing::Finished;
using tockwell::testing::KeepAliveService;
using tockwell::testing::runBinary;
using tockwell::testing::TlsFixture;

constexpr const char* kPrlimit = "/usr/bin/prlimit";
constexpr const char* kTime = "/usr/bin/time";

// tockwell under the resource limits given as prlimit options ("--as=N", "--nofile=N"), with its
// peak resident memory in peakRssKiB. That is measured by time(1), which forks: the peak that
// wait4 reports for a process started by posix_spawn includes the memory of the (large) test
// process it shared until it executed.
// Without measuring (measure false), nothing stands between prlimit and tockwell: time(1) keeps a
// descriptor of its own open in its child.
Finished runLimited(const std::vector<std::string>& limits, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, bool measure = true) {
  const tockwell::testing::TempDir dir;
  const std::string peak = dir.path() + "/peak";
  std::vector<std::string> words = {kTime, "-f", "%M", "-o", peak, kPrlimit};
  if (!measure) words = {kPrlimit};
  words.insert(words.end(), limits.begin(), limits.end());
  words.emplace_back("--");
  words.emplace_back(TOCKWELL_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  tockwell::testing::ChildProcess child(words, env);
  Finished done = child.finish(std::chrono::seconds(60));
  if (done.timedOut) ADD_FAILURE() << "tockwell did not end in time";
  std::ifstream measured(peak);
  std::string last;
  for (std::string line; std::getline(measured, line);) {
    if (!line.empty()) last = line;
  }
  done.peakRssKiB = last.empty() ? -1 : std::stol(last);
  return done;
}

// An answer whose framing never ends: its first bytes, then one piece repeated for ever.
struct EndlessAnswer {
  const char* name;
  const char* start;
  const char* repeated;
};

const EndlessAnswer kEndlessAnswers[] = {
    {"ChunkExtension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;", "x"},
    {"ChunkSizeZeros", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "0"},
    {"Trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n", "X-T: v\r\n"},
    {"InterimAnswers", "", "HTTP/1.1 100 Continue\r\n\r\n"},
    {"HeaderLine", "HTTP/1.1 200 OK\r\nX-Long: ", "y"},
    {"StatusLine", "HTTP/1.1 200 ", "z"},
};

class EndlessAnswers : public ::testing::TestWithParam<std::tuple<EndlessAnswer, bool>> {};

// Each check-in meets the endless answer; the job still runs under an address-space limit a small
// container would set, and the wrapper stays small. (Sanitizers reserve terabytes of address
// space, and an emulator its guest's whole space, so there the limit is not set.)
TEST_P(EndlessAnswers, NeverCostTheJobItsRunNorTheWrapperItsMemory) {
  const EndlessAnswer& answer = std::get<0>(GetParam());
  const bool overTls = std::get<1>(GetParam());
  const TlsFixture tls;
  KeepAliveService service(
      [&](const KeepAliveService::Request&) {
        return KeepAliveService::flood(answer.start, answer.repeated);
      },
      overTls ? &tls : nullptr);
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                        "TOCKWELL_HEARTBEAT_URL=" + service.url("/v1/ping/k/s"),
                                        "SSL_CERT_FILE=" + tls.caFile()};
  // (Under an emulator the peak is the emulator's own.)
  const bool limitable = !tockwell::testing::kSanitized && !tockwell::testing::emulated();
  const std::vector<std::string> limits = {limitable ? "--as=268435456" : "--core=0"};
  const Finished done = runLimited(limits, {"run", "--", "/bin/echo", "job-ran"}, env);
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out, "job-ran\n");
  EXPECT_THAT(done.err, ::testing::Not(::testing::HasSubstr("terminate")));

  // The status command reads its answers with the same bounds.
  const Finished listed =
      runLimited(limits, {"status", "list"},
                 {"TOCKWELL_API_TOKEN=token", "TOCKWELL_API_URL=" + service.url(""),
                  "SSL_CERT_FILE=" + tls.caFile()});
  EXPECT_EQ(listed.status, 1) << listed.err;
  EXPECT_THAT(listed.err, ::testing::Not(::testing::HasSubstr("terminate")));
  std::cout << "peak RSS (KiB): run " << done.peakRssKiB << ", status list " << listed.peakRssKiB
            << "\n";
  if (limitable) {
    EXPECT_GT(done.peakRssKiB, 0);
    EXPECT_LT(done.peakRssKiB, 16 * 1024);
    EXPECT_LT(listed.peakRssKiB, 16 * 1024);
  }
}

INSTANTIATE_TEST_SUITE_P(HostileWorld, EndlessAnswers,
                         ::testing::Combine(::testing::ValuesIn(kEndlessAnswers),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "OverTls" : "OverHttp");
                         });

// An HTTPS ping service that speaks at most the given TLS version and counts the check-ins.
class VersionCappedService {
 public:
  VersionCappedService(const TlsFixture& tls, int maxVersion)
      : served_(cappedServer(tls, maxVersion, checkins_)) {}

  std::string url() const { return served_.origin() + "/v1/ping/k/s"; }
  int checkins() const { return checkins_; }

 private:
  static std::unique_ptr<httplib::Server> cappedServer(const TlsFixture& tls, int maxVersion,
                                                       std::atomic<int>& checkins) {
    auto server =
        std::make_unique<httplib::SSLServer>(tls.certFile().c_str(), tls.keyFile().c_str());
    if (!server->is_valid()) throw std::runtime_error("cannot start TLS service");
    SSL_CTX_set_max_proto_version(server->ssl_context(), maxVersion);
    server->Get(".*", [&checkins](const httplib::Request&, httplib::Response& res) {
      ++checkins;
      res.set_content("{}", "application/json");
    });
    return server;
  }

  std::atomic<int> checkins_{0};
  tockwell::testing::Served served_;  // after the count it serves
};

// The system's TLS configuration may ask for more than the client's own floor of TLS 1.2; what it
// asks for then holds.
TEST(HostileWorld, TheSystemsTlsMinimumIsNeverLowered) {
  const TlsFixture tls;
  const tockwell::testing::TempDir dir;
  const std::string policy = dir.path() + "/openssl.cnf";
  std::ofstream(policy) << "openssl_conf = openssl_init\n[openssl_init]\nssl_conf = ssl_sect\n"
                           "[ssl_sect]\nsystem_default = tls13\n[tls13]\nMinProtocol = TLSv1.3\n";
  struct Case {
    int serverMax;
    bool withPolicy;
    int checkins;
  };
  for (const Case& c : {Case{TLS1_2_VERSION, true, 0}, Case{TLS1_3_VERSION, true, 2},
                        Case{TLS1_2_VERSION, false, 2}}) {
    SCOPED_TRACE(std::to_string(c.serverMax) + (c.withPolicy ? " with" : " without") + " policy");
    VersionCappedService service(tls, c.serverMax);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TOCKWELL_HEARTBEAT_URL=" + service.url(),
                                    "SSL_CERT_FILE=" + tls.caFile()};
    if (c.withPolicy) env.push_back("OPENSSL_CONF=" + policy);
    const Finished done = runBinary({"run", "--", "/bin/true"}, env);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(service.checkins(), c.checkins) << done.err;
  }
}

// A service that confirms every check-in, and the environment that points the client at it.
KeepAliveService confirmingService() {
  return KeepAliveService(
      [](const KeepAliveService::Request&) {
        return KeepAliveService::answered(R"({"run_id":"service-run-1"})");
      },
      nullptr);
}

std::vector<std::string> pointedAt(const KeepAliveService& service) {
  return {"PATH=/usr/bin:/bin", "TOCKWELL_HEARTBEAT_URL=" + service.url("/v1/ping/k/s")};
}

// Whether the ELF executable names no program interpreter, and so loads no shared objects and can
// start with no descriptor beyond the standard three.
bool isStaticExecutable(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (image.size() < 64 ||
      image.compare(0, 4,
                    "\x7f"
                    "ELF") != 0 ||
      image[5] != 1)
    return false;
  const auto read = [&](std::size_t at, std::size_t size) {
    std::uint64_t value = 0;  // little-endian, as on every target the tests run on
    for (std::size_t i = 0; i < size && at + i < image.size(); ++i) {
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(image[at + i])) << (8 * i);
    }
    return value;
  };
  const bool wide = image[4] == 2;
  const std::uint64_t table = wide ? read(0x20, 8) : read(0x1C, 4);
  const std::uint64_t entrySize = wide ? read(0x36, 2) : read(0x2A, 2);
  const std::uint64_t entries = wide ? read(0x38, 2) : read(0x2C, 2);
  for (std::uint64_t i = 0; i < entries; ++i) {
    if (read(table + i * entrySize, 4) == 3) return false;  // PT_INTERP
  }
  return true;
}

class ScarceDescriptors : public ::testing::TestWithParam<int> {};

// However few descriptors the wrapper may open, the command runs and its status comes back; what
// monitoring could not do is said in "tockwell: " lines, never by an abort.
TEST_P(ScarceDescriptors, NeverCostTheJobItsRun) {
  const int limit = GetParam();
  if (tockwell::testing::emulated()) {
    GTEST_SKIP() << "under qemu-user the emulator needs descriptors of its own";
  }
  if (tockwell::testing::kSanitized) {
    GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own (a pipe for each check of "
                    "memory it makes), and reports false errors without them";
  }
  if (limit < 4 && !isStaticExecutable(TOCKWELL_BINARY)) {
    GTEST_SKIP() << "a dynamically linked tockwell needs a fourth descriptor to load its libraries";
  }
  const KeepAliveService service = confirmingService();
  const std::string nofile = "--nofile=" + std::to_string(limit);
  // With three descriptors no dynamically linked program starts, wrapped or not: the job is then
  // the static tockwell itself.
  const std::vector<std::string> job =
      limit < 4 ? std::vector<std::string>{"run", "--", TOCKWELL_BINARY, "help", "nothing"}
                : std::vector<std::string>{"run", "--", "/bin/sh", "-c", "echo job-ran; exit 3"};
  const Finished done = runLimited({nofile}, job, pointedAt(service), false);
  if (limit < 4) {
    EXPECT_EQ(done.status, 2) << done.err;
    EXPECT_THAT(done.err, ::testing::HasSubstr("Usage: tockwell"));
  } else {
    EXPECT_EQ(done.status, 3) << done.err;
    EXPECT_EQ(done.out, "job-ran\n");
  }
  EXPECT_THAT(done.err, ::testing::Not(::testing::HasSubstr("terminate")));
  EXPECT_THAT(done.err, ::testing::Not(::testing::HasSubstr("could not start")));

  const Finished listed =
      runLimited({nofile}, {"status", "list"},
                 {"TOCKWELL_API_TOKEN=token", "TOCKWELL_API_URL=" + service.url("")}, false);
  EXPECT_NE(listed.status, 134) << listed.err;
  EXPECT_THAT(listed.err, ::testing::Not(::testing::HasSubstr("terminate")));
}

INSTANTIATE_TEST_SUITE_P(HostileWorld, ScarceDescriptors, ::testing::Values(3, 4, 5, 8, 12, 16));

// A parent that leaves nearly every descriptor of its limit open and inheritable: the command
// still runs, and gets them all, as it would unwrapped.
TEST(HostileWorld, ManyInheritedDescriptorsLeaveTheJobItsRun) {
  if (tockwell::testing::emulated()) {
    GTEST_SKIP() << "under qemu-user the emulator needs descriptors of its own";
  }
  if (tockwell::testing::kSanitized) {
    GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own (a pipe for each check of "
                    "memory it makes), and reports false errors without them";
  }
  const KeepAliveService service = confirmingService();
  const std::string script =
      "for fd in $(seq 3 1014); do eval \"exec $fd</dev/null\"; done; exec \"$0\" run -- "
      "/bin/sh -c 'echo job-ran; ls /proc/self/fd | wc -l'";
  tockwell::testing::ChildProcess child(
      {kPrlimit, "--nofile=1024", "--", "/bin/bash", "-c", script, TOCKWELL_BINARY},
      pointedAt(service));
  const Finished done = child.finish();
  EXPECT_EQ(done.status, 0) << done.err;
  // The standard three, the 1,012 inherited, and the one ls reads the directory with.
  EXPECT_EQ(done.out, "job-ran\n1016\n") << done.err;
  EXPECT_THAT(done.err, ::testing::Not(::testing::HasSubstr("could not start")));
}

// "SigBlk:" and "SigIgn:" lines of /proc/PID/status, for the standard signals 1 to 31 only: the
// real-time ones above belong to the C library (32 and 33, which a process started by posix_spawn
// has ignored where no sigaction call can see them) or, under qemu-user, to the emulator.
std::string standardSignals(const std::string& lines) {
  std::istringstream in(lines);
  std::ostringstream out;
  std::string name;
  std::string hex;
  while (in >> name >> hex) {
    const unsigned long long bits = std::stoull(hex, nullptr, 16) & 0x7FFFFFFFULL;
    out << name << std::hex << bits << "\n";
  }
  return out.str();
}

// The command starts with the signal dispositions and mask the wrapper was started with: what a
// parent ignored (nohup, a shell's background job) stays ignored, and nothing the wrapper changed
// for itself reaches it.
TEST(HostileWorld, TheCommandGetsTheSignalStateTheWrapperWasStartedWith) {
  const KeepAliveService service = confirmingService();
  const std::vector<std::string> show = {"/bin/sh", "-c",
                                         "exec grep -E '^Sig(Ign|Blk)' /proc/self/status"};
  std::vector<std::string> wrapped = {"run", "--"};
  wrapped.insert(wrapped.end(), show.begin(), show.end());
  for (const tockwell::testing::LaunchOptions& options :
       {tockwell::testing::LaunchOptions{}, tockwell::testing::LaunchOptions{"", {}, {SIGHUP}},
        tockwell::testing::LaunchOptions{"", {SIGUSR1, SIGTERM}, {SIGINT, SIGQUIT, SIGPIPE}}}) {
    tockwell::testing::ChildProcess direct(show, pointedAt(service), options);
    const std::string expected = standardSignals(direct.finish().out);
    SCOPED_TRACE(expected);
    const Finished done = runBinary(wrapped, pointedAt(service), options);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(standardSignals(done.out), expected);
  }
}

// Where standard output and standard error are one file, the command's lines keep their order
// there and in the completion; two files still get exactly their own stream each.
TEST(HostileWorld, OneFileForBothStreamsKeepsTheOrderOfTheLines) {
  const KeepAliveService service = confirmingService();
  const std::vector<std::string> job = {"run", "--", "/bin/sh", "-c",
                                        "echo 1-out; echo 2-err >&2; echo 3-out; echo 4-err >&2"};
  tockwell::testing::LaunchOptions merged;
  merged.oneOutput = true;
  const Finished together = runBinary(job, pointedAt(service), merged);
  EXPECT_EQ(together.out, "1-out\n2-err\n3-out\n4-err\n");
  ASSERT_FALSE(service.requests().empty());
  EXPECT_EQ(service.requests().back().body, "1-out\n2-err\n3-out\n4-err\n");

  const Finished apart = runBinary(job, pointedAt(service));
  EXPECT_EQ(apart.out, "1-out\n3-out\n");
  EXPECT_EQ(apart.err, "2-err\n4-err\n");
}

// Neither a core file nor the command, as the same user, can read the wrapper's memory or its
// environment, which holds the ping URL.
TEST(HostileWorld, TheCommandCannotReadTheWrappersEnvironment) {
  if (tockwell::testing::kSanitized) {
    GTEST_SKIP() << "a sanitized tockwell stays dumpable for LeakSanitizer";
  }
  const KeepAliveService service = confirmingService();
  std::vector<std::string> words = {
      TOCKWELL_BINARY, "run", "--",
      "/bin/sh",       "-c",  "cat /proc/$PPID/environ; echo; head -c 64 /proc/$PPID/mem"};
  if (::geteuid() == 0) {
    // Root reads any process's memory: the wrapper and its command run as another user.
    words.insert(words.begin(),
                 {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  }
  tockwell::testing::ChildProcess child(words, pointedAt(service));
  const Finished done = child.finish();
  EXPECT_THAT(done.out + done.err, ::testing::Not(::testing::HasSubstr("/v1/ping/k/s")));
  EXPECT_THAT(done.err, ::testing::HasSubstr("Permission denied"));
}

}  // namespace
}  // namespace tockwell::heartbeat
