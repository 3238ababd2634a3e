// The scheduler through the real kubectl: every command line it sends, against a closed loopback
// port, must fail only because kubectl cannot connect; and against a small fake API server on
// loopback, install, status, update and remove must run end to end. The real ~/.kube is never
// read: HOME and KUBECONFIG point into a TempDir.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "jobs/kubernetes/fake_kubectl.h"
#include "jobs/kubernetes/kubernetes_scheduler.h"
#include "jobs/kubernetes/manifest.h"
#include "jobs/kubernetes/nightly_job.h"
#include "system/world.h"

namespace tockwell::kubernetes {
namespace {

constexpr const char* kRealKubectl = "/usr/bin/kubectl";

// A loopback port that nothing listens on: bound once by the kernel's choice, then released.
int closedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero initialisation leaves sin_port at 0, which is what asks bind for a free port; getsockname
  // then overwrites the address with the number the kernel picked.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  // The kernel hands the port back in network byte order: without the conversion a little-endian
  // host would read port 8080 (0x1F90) as 36895 (0x901F).
  return ntohs(address.sin_port);
}

// A world for the real kubectl: HOME, KUBECONFIG and its cache in a scratch home, so that the
// user's own configuration is never read.
std::unique_ptr<World> kubectlWorld(const testing::TempDir& home, const std::string& cache = {}) {
  EnvList env = {"HOME=" + home.path(), "KUBECONFIG=" + (home / "kubeconfig"),
                 "PATH=/usr/bin:/bin"};
  // Without a cache argument kubectl keeps its cache under HOME, which is the scratch directory
  // too, so both forms stay inside the TempDir.
  if (!cache.empty()) env.push_back("KUBECACHEDIR=" + cache);
  return systemWorld(std::move(env));
}

std::string kubeconfig(const std::string& server) {
  // The context is called cluster-a because the commands name it with --context, so another name
  // here would fail before a connection is tried. The user entry is empty, so kubectl has no
  // credentials to present.
  return "apiVersion: v1\nkind: Config\nclusters:\n- name: test\n  cluster:\n    server: " +
         server +
         "\ncontexts:\n- name: cluster-a\n  context:\n    cluster: test\n    user: test\n"
         "users:\n- name: test\n  user: {}\ncurrent-context: cluster-a\n";
}

jobs::installedJob nightlyJob() {
  jobs::installedJob job = testing::nightlyJob();
  // The pull Secret makes the rendered manifest carry imagePullSecrets, so kubectl is given that
  // optional part as well.
  job.PullSecret = "regcred";
  return job;
}

TEST(RealKubectl, AcceptsEveryCommandLine) {
  if (::access(kRealKubectl, X_OK) != 0) GTEST_SKIP() << "no kubectl on this machine";

  // Record the lines of an install, a status and a remove through the fake.
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> inputs;
  {
    // The fake lives only in this block. The lines and inputs are copied out before it is
    // destroyed, and the loop below replays them through the real program.
    testing::FakeKubectl fake;
    const jobs::installedJob job = nightlyJob();
    ASSERT_TRUE(setKubernetesJob(fake.world(), "https://hc.example.com/ping/abc", job).ok());
    std::ostringstream out;
    ASSERT_TRUE(kubernetesJobStatus(fake.world(), out, job).ok());
    ASSERT_TRUE(removeKubernetesJob(fake.world(), job).ok());
    lines = fake.callArgs();
    inputs = fake.inputs();
  }
  // A fixed count keeps the loop below from passing with nothing to replay, and makes any command
  // added to or dropped from these three operations show up here.
  ASSERT_EQ(lines.size(), 10u);

  const testing::TempDir home;
  home.write("kubeconfig", kubeconfig("http://127.0.0.1:" + std::to_string(closedLoopbackPort())));
  const std::unique_ptr<World> world = kubectlWorld(home, home / "cache");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Arguments and standard input are paired by index, so a manifest sent through a pipe reaches
    // the same command that carried it in the recording.
    const ToolOutput result = world->runTool(ToolCall{kRealKubectl, lines[i], inputs[i]});
    std::string line;
    for (const std::string& word : lines[i]) line += " " + word;
    SCOPED_TRACE(line + "\n" + result.output);
    // Failure is expected, but only of one kind. "connection refused" shows that kubectl parsed
    // the whole line and got as far as the network, whereas a rejected flag or subcommand would
    // print "unknown" or the usage text instead.
    EXPECT_FALSE(result.status.ok());
    EXPECT_NE(result.output.find("connection refused"), std::string::npos);
    EXPECT_EQ(result.output.find("unknown"), std::string::npos);
    EXPECT_EQ(result.output.find("Usage"), std::string::npos);
  }
}

// The fake API server of tests/tools, listening on a loopback port until the object goes.
class FakeApiServer {
 public:
  explicit FakeApiServer(const std::string& log) {
    int out[2];
    // With close-on-exec on both ends the child keeps just the copy that adddup2 puts on its
    // standard output. Once the parent has closed its own write end, a child that exits early
    // therefore gives end of file in the read loop rather than a hang.
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const std::string program = std::string(TOCKWELL_TEST_TOOLS_DIR) + "/fake-kube-apiserver";
    std::vector<std::string> words = {program, log};
    // posix_spawn wants a null-terminated array of mutable char pointers. They point into words,
    // which has to stay alive and unchanged until the call returns.
    std::vector<char*> argv = {words[0].data(), words[1].data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // Reading up to the first newline also serves as the wait for the server to start: the
    // constructor returns once the port is announced. Output of "41234\n" leaves port_ as "41234";
    // end of file before any byte leaves it empty.
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') port_ += c;
    ::close(out[0]);
  }
  ~FakeApiServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Each object stands for one child process, and a copy would signal and reap the same pid a
  // second time.
  FakeApiServer(const FakeApiServer&) = delete;
  FakeApiServer& operator=(const FakeApiServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + port_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

// Comparing text instead of a bool makes a failed assertion print the actual error message.
std::string errorOf(const Status& status) {
  return status.ok() ? "(no error)" : status.error().text;
}

TEST(RealKubectl, InstallStatusUpdateRemoveAgainstAnApiServer) {
  if (::access(kRealKubectl, X_OK) != 0) GTEST_SKIP() << "no kubectl on this machine";
  const testing::TempDir home;
  // Declared after home, so it is destroyed first: the server is stopped before the directory with
  // its request log is deleted.
  const FakeApiServer server(home / "requests");
  // An empty port_ leaves the URL ending in a colon, which means the server never announced
  // itself.
  ASSERT_FALSE(server.url().ends_with(":"));
  home.write("kubeconfig", kubeconfig(server.url()));
  const std::unique_ptr<World> world = kubectlWorld(home);
  const std::string pingURL = "https://hc.example.com/v1/ping/k3y/nightly";

  jobs::installedJob job = nightlyJob();
  ASSERT_EQ(errorOf(preflightKubernetesJob(*world, job)), "(no error)");
  ASSERT_EQ(errorOf(setKubernetesJob(*world, pingURL, job)), "(no error)");
  std::ostringstream out;
  ASSERT_EQ(errorOf(kubernetesJobStatus(*world, out, job)), "(no error)");
  EXPECT_EQ(
      out.str(),
      "nightly: CronJob and Secret present in context cluster-a, namespace jobs; schedule 0 2 "
      "* * * (UTC)\n");

  job.Schedule = "15 4 * * *";
  // The same call now meets existing objects, so this is the update path. The schedule is then
  // read back with kubectl itself, so that the check does not depend on the scheduler's own status
  // code.
  ASSERT_EQ(errorOf(setKubernetesJob(*world, pingURL, job)), "(no error)");
  const ToolOutput stored =
      world->runTool(ToolCall{kRealKubectl,
                              {"--context", "cluster-a", "--namespace", "jobs", "get", "cronjob",
                               "tockwell-nightly", "-o=json"},
                              {}});
  ASSERT_TRUE(stored.status.ok()) << stored.output;
  EXPECT_EQ(nlohmann::json::parse(stored.output)["spec"]["schedule"], "15 4 * * *");

  // An object of the job's name that someone else applied is never taken over.
  jobs::installedJob other = job;
  other.Name = "other";
  // Rendering under another job name gives the objects that job's marks. Only the first occurrence
  // of the Secret's name is then changed, so the result bears this job's Secret name without
  // having been made for this job.
  std::string foreign = kubernetesDocument(pingURL, other).value();
  const std::string from = "tockwell-other-heartbeat";
  foreign.replace(foreign.find(from), from.size(), "tockwell-nightly-heartbeat");
  // The job's own objects have to go first, so that the apply below creates the Secret afresh
  // under the other field manager instead of meeting one that tockwell-cli already applied.
  ASSERT_EQ(errorOf(removeKubernetesJob(*world, job)), "(no error)");
  const ToolOutput applied =
      world->runTool(ToolCall{kRealKubectl,
                              {"--context", "cluster-a", "--namespace", "jobs", "apply",
                               "--server-side", "--field-manager=someone-else", "-f", "-"},
                              foreign});
  ASSERT_TRUE(applied.status.ok()) << applied.output;
  // Install and status must both refuse with the same message, even though just the Secret's name
  // collides.
  EXPECT_EQ(errorOf(setKubernetesJob(*world, pingURL, job)),
            "target Kubernetes resource exists but is not managed by this TockWell job");
  EXPECT_EQ(errorOf(kubernetesJobStatus(*world, out, job)),
            "target Kubernetes resource exists but is not managed by this TockWell job");

  // The log shows what really reached the server: an apply under the tockwell-cli field manager
  // and a delete of the CronJob by name, with the ping URL's host nowhere in plain text.
  const std::string requests = testing::readFile(home / "requests");
  EXPECT_NE(requests.find("PATCH /api/v1/namespaces/jobs/secrets/tockwell-nightly-heartbeat?"
                          "fieldManager=tockwell-cli"),
            std::string::npos)
      << requests;
  EXPECT_NE(requests.find("DELETE /apis/batch/v1/namespaces/jobs/cronjobs/tockwell-nightly"),
            std::string::npos);
  EXPECT_EQ(requests.find("hc.example.com"), std::string::npos);
}

}  // namespace
}  // namespace tockwell::kubernetes
