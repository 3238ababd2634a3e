// Check-ins through the real HTTP client against a service that keeps connections alive and then
// ends them, idle or under a request it has read: a connection the service ended while idle costs
// no attempt, and a check-in that reached the service is sent again only by the caller's own
// attempts, never by the HTTP layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "heartbeat/checkin.h"
#include "heartbeat/fake_client.h"
#include "heartbeat/run_command.h"
#include "heartbeat/terminal_ping.h"
#include "net/http_client.h"
#include "sanitizers/sanitized.h"
#include "support/captured_streams.h"
#include "support/fake_world.h"
#include "support/keep_alive_service.h"
#include "support/temp_dir.h"
#include "support/tls_fixture.h"

namespace tockwell::heartbeat {
namespace {

using namespace std::chrono_literals;
using tockwell::testing::KeepAliveService;
using Ending = KeepAliveService::Ending;
using Reply = KeepAliveService::Reply;

constexpr const char* kPingPath = "/v1/ping/key-k/slug-s";
const std::string kConfirmed = R"({"run_id":"service-run-1"})";
const std::string kReplay = R"({"error":"duplicate heartbeat run transition"})";

const tockwell::testing::TlsFixture& tls() {
  static const tockwell::testing::TlsFixture fixture;
  return fixture;
}

// Gives every request to the real client with its number in a header, so that the service can
// tell a request the HTTP layer sent twice from one that a caller's attempt sent again.
class NumberingClient final : public http::Client {
 public:
  NumberingClient() : inner_(http::makeClient({})) {}
  Result<http::Response> send(const http::Request& request) override {
    http::Request numbered = request;
    numbered.headers.emplace_back("X-Send", std::to_string(sent.size()));
    sent.push_back(request.method + " " + request.url.path);
    return inner_->send(numbered);
  }
  std::vector<std::string> sent;  // "METHOD path" of each request given to the client

 private:
  std::unique_ptr<http::Client> inner_;
};

// The numbers of the requests the service read, in the order read.
std::vector<int> readNumbers(const KeepAliveService& service) {
  std::vector<int> numbers;
  for (const auto& request : service.requests())
    numbers.push_back(std::stoi(request.header("x-send")));
  return numbers;
}

std::vector<int> oneEach(std::size_t count) {
  std::vector<int> numbers(count);
  for (std::size_t i = 0; i < count; ++i) numbers[i] = static_cast<int>(i);
  return numbers;
}

Url pingURL(const KeepAliveService& service) {
  return parseUrl(service.url(kPingPath)).value();
}

// The check-ins wait on a fake clock, which lets their back-off pass at once; the requests meet
// the service in real time.
using tockwell::heartbeat::testing::transitionOf;
using tockwell::testing::FakeWorld;

constexpr auto answered = KeepAliveService::answered;
constexpr auto dropped = KeepAliveService::dropped;

// A job that outlasts the service's keep-alive time: the start and the execution note go on one
// connection, which the service ends while the job runs; the completion goes at its first attempt
// on a new connection, and so does an event message after the next idle end.
TEST(KeptConnection, AConnectionEndedWhileIdleCostsNoAttempt) {
  const tockwell::testing::ScopedTrust trust(tls().caFile());
  const struct {
    const char* name;
    bool overTls;
    Ending ending;
  } cases[] = {
      {"close_notify", true, Ending::CloseNotify},
      {"FIN without close_notify", true, Ending::Fin},
      {"FIN, plain HTTP", false, Ending::Fin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeepAliveService service([&](const auto&) { return answered(kConfirmed, c.ending); },
                             c.overTls ? &tls() : nullptr, 300ms);
    // The job ends once the service has ended the idle connection.
    const tockwell::testing::TempDir dir;
    const std::string go = dir / "go";
    std::thread opener([&] {
      service.waitForIdleEndings(1);
      std::ofstream{go};
    });
    NumberingClient client;
    FakeWorld world({"PATH=/usr/bin:/bin", "TOCKWELL_HEARTBEAT_URL=" + service.url(kPingPath)});
    tockwell::testing::CapturedStreams streams;
    const int status = runCommand(
        {"run", "--", "sh", "-c", "while [ ! -e \"$0\" ]; do sleep 0.02; done; echo out", go},
        world, client, streams.streams());
    opener.join();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(streams.out(), "out\n");
    EXPECT_EQ(streams.err(), "");
    const std::string path = kPingPath;
    EXPECT_EQ(client.sent,
              (std::vector<std::string>{"GET " + path + "/start", "POST " + path + "/log",
                                        "POST " + path + "/0"}));
    EXPECT_EQ(readNumbers(service), oneEach(3));
    EXPECT_EQ(service.connections(), 2u);

    ASSERT_TRUE(service.waitForIdleEndings(2));
    const CheckinStatus note =
        postNote(Monitor{world, client, pingURL(service)}, "service-run-1", "after", "text/plain");
    EXPECT_TRUE(note.ok()) << note.error().text;
    EXPECT_EQ(readNumbers(service), oneEach(4));
    EXPECT_EQ(service.connections(), 3u);
  }
}

// The service reads the completion and ends the connection without a whole answer, so it may have
// recorded it: each attempt sends it once, and the next attempt's replay answer tells that the
// first got through. A GET is no different from a POST.
TEST(KeptConnection, ACheckInReadAndLeftUnansweredIsSentOnceByEachAttempt) {
  const tockwell::testing::ScopedTrust trust(tls().caFile());
  const struct {
    const char* name;
    bool overTls;
    Reply unanswered;
    std::string body;             // of the completion: empty for a GET
    std::size_t droppedAttempts;  // the attempts that meet the fault; the next one is answered
  } cases[] = {
      {"close_notify", true, dropped(Ending::CloseNotify), "", 1},
      {"FIN, TLS", true, dropped(Ending::Fin), "", 1},
      {"cut answer record", true, KeepAliveService::cut(kConfirmed), "", 1},
      {"reset, TLS", true, dropped(Ending::Reset), "", 1},
      {"FIN, plain HTTP", false, dropped(Ending::Fin), "", 1},
      {"reset, plain HTTP", false, dropped(Ending::Reset), "", 1},
      {"POST, close_notify", true, dropped(Ending::CloseNotify), "out\n", 1},
      {"every attempt, close_notify", true, dropped(Ending::CloseNotify), "", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t completionReads = 0;
    KeepAliveService service(
        [&](const KeepAliveService::Request& request) {
          if (request.target.find("/start?") != std::string::npos) {
            return answered(kConfirmed, std::nullopt);
          }
          if (completionReads++ < c.droppedAttempts) return c.unanswered;
          Reply replay = answered(kReplay, std::nullopt);
          replay.status = 409;
          return replay;
        },
        c.overTls ? &tls() : nullptr);
    NumberingClient client;
    FakeWorld world;
    const Monitor monitor{world, client, pingURL(service)};
    ASSERT_TRUE(pingContext({}, monitor, transitionOf("start"), "R", "").ok());
    const CheckinStatus completion = terminalPing(monitor, transitionOf("0"), "R", c.body, false);
    const bool delivered = c.droppedAttempts < 3;
    EXPECT_EQ(completion.ok(), delivered) << (completion ? "" : completion.error().text);
    EXPECT_EQ(client.sent.size(), 1 + c.droppedAttempts + (delivered ? 1 : 0));
    EXPECT_EQ(readNumbers(service), oneEach(client.sent.size()));
  }
}

// One run's check-ins as the service sees them under random faults: what it does to each request
// in the order sent (start, event message, then up to three completion attempts).
struct SoakPlan {
  std::vector<Reply> replies;
  std::string completionBody;  // empty: a GET
  // How long an answered connection stays idle before a planned end: with none, the end often
  // arrives together with the answer; with some, after the client has read it.
  std::chrono::milliseconds idleTime{0};
};

SoakPlan randomPlan(std::mt19937_64& random) {
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const Ending endings[] = {Ending::CloseNotify, Ending::Fin, Ending::Reset};
  SoakPlan plan;
  for (int i = 0; i < 5; ++i) {
    Reply reply;
    switch (pick(8)) {
      case 0:
      case 1:
        reply.kind = Reply::Kind::Drop;
        reply.ending = endings[pick(3)];
        break;
      case 2:
        reply.kind = Reply::Kind::CutAnswer;
        break;
      default:  // answered; the connection may then be ended while idle, or carry a late ticket
        if (const int after = pick(4); after < 2) reply.whenIdle = endings[after];
        reply.lateTicket = pick(4) == 0;
        break;
    }
    plan.replies.push_back(reply);
  }
  if (pick(2) == 0) plan.completionBody = "out\n";
  plan.idleTime = std::chrono::milliseconds{2 * pick(2)};
  return plan;
}

// "answer+close_notify drop/reset cut ..., GET": what the plan does to each request, for a trace.
std::string describe(const SoakPlan& plan) {
  const char* endings[] = {"close_notify", "fin", "reset"};
  std::string text;
  for (const Reply& reply : plan.replies) {
    if (reply.kind == Reply::Kind::Drop) {
      text += std::string("drop/") + endings[static_cast<int>(reply.ending)];
    } else if (reply.kind == Reply::Kind::CutAnswer) {
      text += "cut";
    } else {
      text += "answer";
      if (reply.whenIdle)
        text += std::string("+idle ") + endings[static_cast<int>(*reply.whenIdle)];
      if (reply.lateTicket) text += "+ticket";
    }
    text += ", ";
  }
  return text + (plan.completionBody.empty() ? "GET" : "POST") + ", idle " +
         std::to_string(plan.idleTime.count()) + " ms";
}

bool isAnswered(const Reply& reply) {
  return reply.kind == Reply::Kind::Answer;
}

// Runs the check-ins of one run under the plan and checks that every request given to the client
// reached the service exactly once, and that each outcome is the one the plan allows.
void soakOnce(const SoakPlan& plan) {
  std::set<std::string> recorded;  // transitions read, as "path?query"
  KeepAliveService service(
      [&](const KeepAliveService::Request& request) {
        const auto number = static_cast<std::size_t>(std::stoi(request.header("x-send")));
        Reply reply = number < plan.replies.size() ? plan.replies[number] : Reply{};
        const bool first = recorded.insert(request.target).second;
        if (request.target.find("/start?") != std::string::npos) {
          reply.body = kConfirmed;
        } else if (request.target.find("/0?") != std::string::npos && !first) {
          reply.status = 409;
          reply.body = kReplay;
        }
        return reply;
      },
      &tls(), plan.idleTime);
  NumberingClient client;
  FakeWorld world;
  const Monitor monitor{world, client, pingURL(service)};

  const auto start = pingContext({}, monitor, transitionOf("start"), "R", "");
  ASSERT_EQ(start.ok(), isAnswered(plan.replies[0]));
  service.settle();  // an idle end planned after the answer has reached the client
  std::size_t next = 1;
  if (start.ok()) {
    const CheckinStatus note = postNote(monitor, "service-run-1", "m", "text/plain");
    ASSERT_EQ(note.ok(), isAnswered(plan.replies[1]));
    service.settle();
    next = 2;
  }
  const CheckinStatus completion =
      terminalPing(monitor, transitionOf("0"), "R", plan.completionBody, !start.ok());
  // The attempts end with the first one answered: a 200, or a replay of one read before.
  std::size_t attempts = 0;
  bool delivered = false;
  while (attempts < 3 && !delivered) delivered = isAnswered(plan.replies[next + attempts++]);
  EXPECT_EQ(completion.ok(), delivered) << (completion ? "" : completion.error().text);
  EXPECT_EQ(client.sent.size(), next + attempts);
  EXPECT_EQ(readNumbers(service), oneEach(client.sent.size()));
}

// Many runs under random transport faults over TLS, from a seed that a failure prints
// (TOCKWELL_SOAK_SEED repeats it): nothing is lost and nothing is sent twice by the HTTP layer.
TEST(KeptConnection, RandomFaultsOverTlsLoseAndRepeatNothing) {
  const tockwell::testing::ScopedTrust trust(tls().caFile());
  const char* given = std::getenv("TOCKWELL_SOAK_SEED");
  const std::uint64_t seed =
      given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
  // Sanitizers and emulation make each run many times slower; fewer runs keep the test short.
  const int runs = tockwell::testing::kSanitized || tockwell::testing::emulated() ? 30 : 200;
  std::mt19937_64 random(seed);
  for (int run = 0; run < runs && !HasFailure(); ++run) {
    const SoakPlan plan = randomPlan(random);
    SCOPED_TRACE("TOCKWELL_SOAK_SEED=" + std::to_string(seed) + ", run " + std::to_string(run) +
                 ": " + describe(plan));
    soakOnce(plan);
  }
}

}  // namespace
}  // namespace tockwell::heartbeat
