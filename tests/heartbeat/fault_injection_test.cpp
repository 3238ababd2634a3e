// The built executable against a ping service that fails in every way a network can: the job
// always runs, its bytes pass through untouched, its status comes back, and the wrapper adds no
// more time than its check-in deadlines allow.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <memory>

#include "heartbeat/fault_service.h"
#include "sanitizers/sanitized.h"
#include "support/running_binary.h"
#include "support/tls_fixture.h"

namespace tockwell::heartbeat {
namespace {

using namespace std::chrono_literals;
using testing::answerWith;
using testing::Behaviour;
using testing::Fault;
using testing::FaultService;
using testing::misbehave;
using tockwell::testing::Finished;
using tockwell::testing::RunningBinary;

// Known bytes on both streams, a control byte and a byte that is not UTF-8 among them, then 3.
const std::vector<std::string> kJob = {
    "run", "--", "sh", "-c", "printf 'out\\001\\377\\n'; printf 'err\\002\\n' >&2; exit 3"};
const std::string kJobOut = "out\001\377\n";
const std::string kJobErr = "err\002\n";

const std::string kStartFailed = "tockwell: start check-in failed; running the command anyway\n";
const std::string kTerminalFailed = "tockwell: terminal check-in failed\n";
const std::string kNoteFailed = "tockwell: event message check-in failed\n";

const std::string kConfirmed = R"({"run_id":"service-run-1"})";

// An HTTPS ping service presenting the given certificate, answering every check-in with 200.
class TlsService {
 public:
  TlsService(const std::string& cert, const std::string& key) : server_(cert.c_str(), key.c_str()) {
    server_.Get(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kConfirmed, "application/json");
    });
    server_.Post(".*", [](const httplib::Request&, httplib::Response&) {});
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (!server_.is_valid() || port_ <= 0) throw std::runtime_error("cannot start TLS service");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TlsService() {
    server_.stop();
    thread_.join();
  }
  TlsService(const TlsService&) = delete;
  TlsService& operator=(const TlsService&) = delete;
  std::string url() const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/v1/ping/key-k/slug-s";
  }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

struct Observed {
  Finished done;
  std::chrono::steady_clock::duration took{};
  std::vector<std::string> lines;  // what a scripted service received
};

Observed runAgainst(const std::string& url, const std::vector<std::string>& extraEnv = {}) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TOCKWELL_HEARTBEAT_URL=" + url};
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  const auto began = std::chrono::steady_clock::now();
  RunningBinary running(kJob, env);
  Observed outcome;
  outcome.done = running.finish(45s);
  outcome.took = std::chrono::steady_clock::now() - began;
  return outcome;
}

Observed runAgainst(const Behaviour& atStart, const Behaviour& afterwards) {
  FaultService service(atStart, afterwards);
  Observed outcome = runAgainst(service.url());
  outcome.lines = service.lines();
  return outcome;
}

TEST(FaultInjection, TheJobRunsWhateverTheServiceDoes) {
  const tockwell::testing::TlsFixture tls;
  const Behaviour confirmed = answerWith(200, kConfirmed);
  const Behaviour accepted = answerWith(200);
  struct Case {
    std::string fault;
    std::function<Observed()> run;
    std::string before, after;       // the wrapper's own lines around the job's; "?" before: either
    std::chrono::milliseconds most;  // the whole run, job included
    std::size_t completionAttempts = 0;  // 0: not observed
  };
  // Transient failures of the completion are retried after 1 and 3 seconds; final answers are not.
  const std::vector<Case> cases = {
      {"connection refused",
       [] {
         return runAgainst("http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()) +
                           "/v1/ping/key-k/slug-s");
       },
       kStartFailed, kTerminalFailed, 7s, 0},
      {"reset mid-answer",
       [] { return runAgainst(misbehave(Fault::Reset), misbehave(Fault::Reset)); }, kStartFailed,
       kTerminalFailed, 7s, 3},
      {"hang before the status line at start",
       [&] { return runAgainst(misbehave(Fault::Hang), accepted); }, kStartFailed, "", 12500ms, 1},
      {"hang before the status line of the completion",
       [&] { return runAgainst(confirmed, misbehave(Fault::Hang)); }, "", kTerminalFailed, 22500ms,
       2},
      // The 200 arrived but its body outlasts the deadline: the client may take it as an answer
      // without a run ID, or as a time-out.
      {"body trickled a byte a second at start",
       [&] { return runAgainst(misbehave(Fault::Trickle), accepted); }, "?", "", 12500ms, 1},
      {"302", [] { return runAgainst(answerWith(302), answerWith(302)); }, kStartFailed,
       kTerminalFailed, 3s, 1},
      {"404", [] { return runAgainst(answerWith(404), answerWith(404)); }, kStartFailed,
       kTerminalFailed, 3s, 1},
      {"500", [] { return runAgainst(answerWith(500), answerWith(500)); }, kStartFailed,
       kTerminalFailed, 7s, 3},
      // A 200 is accepted whatever its body: a body too big or not JSON only loses the run ID.
      {"10 MiB body",
       [] { return runAgainst(misbehave(Fault::Gigantic), misbehave(Fault::Gigantic)); }, "", "",
       5s, 1},
      {"malformed JSON", [&] { return runAgainst(answerWith(200, R"({"run_id":)"), accepted); }, "",
       "", 3s, 1},
      // The control for the two below: the same service, trusted, is reached.
      {"trusted certificate",
       [&] {
         TlsService service(tls.certFile(), tls.keyFile());
         return runAgainst(service.url(), {"SSL_CERT_FILE=" + tls.caFile()});
       },
       "", "", 3s, 0},
      {"untrusted certificate",
       [&] {
         TlsService service(tls.certFile(), tls.keyFile());
         return runAgainst(service.url(), {"SSL_CERT_FILE=" + tls.otherCaFile()});
       },
       kStartFailed, kTerminalFailed, 7s, 0},
      {"certificate for another host",
       [&] {
         TlsService service(tls.wrongHostCertFile(), tls.wrongHostKeyFile());
         return runAgainst(service.url(), {"SSL_CERT_FILE=" + tls.caFile()});
       },
       kStartFailed, kTerminalFailed, 7s, 0},
  };
  // The hangs cost their real deadlines; run every case at once so the suite takes the longest.
  std::vector<std::future<Observed>> running;
  running.reserve(cases.size());
  for (const Case& c : cases) running.push_back(std::async(std::launch::async, c.run));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.fault);
    const Observed outcome = running[i].get();
    EXPECT_EQ(outcome.done.status, 3);
    EXPECT_EQ(outcome.done.out, kJobOut);
    if (c.before == "?") {
      EXPECT_THAT(outcome.done.err,
                  ::testing::AnyOf(kJobErr + c.after, kStartFailed + kJobErr + c.after));
    } else {
      EXPECT_EQ(outcome.done.err, c.before + kJobErr + c.after);
    }
    EXPECT_LE(outcome.took, c.most + tockwell::testing::startSlack());
    if (c.completionAttempts > 0) {
      ASSERT_EQ(outcome.lines.size(), 1 + c.completionAttempts);
      for (std::size_t k = 1; k < outcome.lines.size(); ++k) {
        EXPECT_TRUE(outcome.lines[k].starts_with("POST /v1/ping/key-k/slug-s/3?rid="))
            << outcome.lines[k];
      }
    }
    std::printf("[ fault    ] %-48s %6.2f s\n", c.fault.c_str(),
                std::chrono::duration<double>(outcome.took).count());
  }
}

// A service that keeps its connections alive, reads a request and closes without answering may have
// recorded it: the event message is not sent again, and each completion attempt is sent once, so
// three attempts with their 1 and 3 second waits make three requests.
TEST(FaultInjection, ARequestReadAndLeftUnansweredIsNotSentAgain) {
  const Behaviour accepted = answerWith(200);
  const Behaviour dropped = misbehave(Fault::Drop);
  const struct {
    std::string fault;
    Behaviour completions, notes;
    std::size_t completionRequests;
    std::string after;
    std::chrono::milliseconds least;
  } cases[] = {
      {"execution note dropped", accepted, dropped, 1, kNoteFailed, 0ms},
      {"every completion dropped", dropped, accepted, 3, kTerminalFailed, 4s},
  };
  std::vector<std::future<Observed>> running;
  for (const auto& c : cases) {
    running.push_back(std::async(std::launch::async, [&c] {
      FaultService service(answerWith(200, kConfirmed), c.completions, c.notes,
                           FaultService::Connections::KeepAlive);
      Observed outcome = runAgainst(service.url());
      outcome.lines = service.lines();
      const auto notes = service.noteLines();
      outcome.lines.insert(outcome.lines.end(), notes.begin(), notes.end());
      return outcome;
    }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.fault);
    const Observed outcome = running[i].get();
    EXPECT_EQ(outcome.done.status, 3);
    // The execution note goes before the command starts.
    EXPECT_EQ(outcome.done.err, c.after == kNoteFailed ? kNoteFailed + kJobErr : kJobErr + c.after);
    ASSERT_EQ(outcome.lines.size(), 1 + c.completionRequests + 1);
    EXPECT_TRUE(outcome.lines.front().starts_with("GET /v1/ping/key-k/slug-s/start?rid="));
    for (std::size_t k = 1; k <= c.completionRequests; ++k) {
      EXPECT_TRUE(outcome.lines[k].starts_with("POST /v1/ping/key-k/slug-s/3?rid="))
          << outcome.lines[k];
    }
    EXPECT_TRUE(outcome.lines.back().starts_with("POST /v1/ping/key-k/slug-s/log?"));
    EXPECT_GE(outcome.took, c.least);
  }
}

// An event message ends within its 5 second deadline whatever the service does; a 200 whose body
// never completes still means the service took the message.
TEST(FaultInjection, AnEventMessageEndsWithinItsDeadline) {
  const std::string failed = "tockwell: event message check-in failed\n";
  const struct {
    std::string fault;
    Behaviour behaviour;
    int status;
    std::string err;
    std::chrono::milliseconds least, most;
  } cases[] = {
      {"hang before the status line", misbehave(Fault::Hang), 1, failed, 4500ms, 6500ms},
      {"body trickled a byte a second", misbehave(Fault::Trickle), 0, "", 4500ms, 6500ms},
      {"reset mid-answer", misbehave(Fault::Reset), 1, failed, 0ms, 3s},
      {"500", answerWith(500), 1, failed, 0ms, 3s},
      {"302", answerWith(302), 1, failed, 0ms, 3s},
  };
  std::vector<std::future<Observed>> running;
  for (const auto& c : cases) {
    running.push_back(std::async(std::launch::async, [&c] {
      FaultService service(answerWith(200), answerWith(200), c.behaviour);
      const auto began = std::chrono::steady_clock::now();
      RunningBinary log({"log", "--run-id", "0f8fad5b-d9cb-469f-a165-70867728950e", "--text", "hi"},
                        {"TOCKWELL_HEARTBEAT_URL=" + service.url()});
      Observed outcome;
      outcome.done = log.finish(30s);
      outcome.took = std::chrono::steady_clock::now() - began;
      return outcome;
    }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].fault);
    const Observed outcome = running[i].get();
    EXPECT_EQ(outcome.done.status, cases[i].status);
    EXPECT_EQ(outcome.done.err, cases[i].err);
    EXPECT_GE(outcome.took, cases[i].least);
    EXPECT_LE(outcome.took, cases[i].most + tockwell::testing::startSlack());
  }
}

}  // namespace
}  // namespace tockwell::heartbeat
