// Every command line the scheduler sends, replayed through the real kubectl against a kubeconfig
// whose cluster is a closed loopback port: kubectl must accept each line and fail only because it
// cannot connect. The real ~/.kube is never read: HOME and KUBECONFIG point into a TempDir.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "base/process.h"
#include "kubernetes/fake_kubectl.h"
#include "kubernetes/kubernetes_scheduler.h"

namespace tockwell::kubernetes {
namespace {

constexpr const char* kRealKubectl = "/usr/bin/kubectl";

// A loopback port that nothing listens on: bound once by the kernel's choice, then released.
int closedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);
  return ntohs(address.sin_port);
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

std::string kubeconfig(const std::string& server) {
  return "apiVersion: v1\nkind: Config\nclusters:\n- name: test\n  cluster:\n    server: " +
         server +
         "\ncontexts:\n- name: cluster-a\n  context:\n    cluster: test\n    user: test\n"
         "users:\n- name: test\n  user: {}\ncurrent-context: cluster-a\n";
}

jobs::installedJob nightlyJob() {
  jobs::installedJob job;
  job.Name = "nightly";
  job.Scheduler = "kubernetes";
  job.Schedule = "0 2 * * *";
  job.Command = {"/app/my-job", "--full"};
  job.Context = "cluster-a";
  job.Namespace = "jobs";
  job.Image = "registry.example.com/team/my-job:1.4";
  job.ClientImage = "registry.example.com/tockwell/client@sha256:0123abcd";
  job.Timezone = "UTC";
  job.PodSecurity = "restricted";
  job.PullSecret = "regcred";
  return job;
}

TEST(RealKubectl, AcceptsEveryCommandLine) {
  if (::access(kRealKubectl, X_OK) != 0) GTEST_SKIP() << "no kubectl on this machine";

  // Record the lines of an install, a status and a remove through the fake.
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> inputs;
  {
    testing::FakeKubectl fake;
    const jobs::installedJob job = nightlyJob();
    ASSERT_TRUE(setKubernetesJob("https://hc.example.com/ping/abc", job).ok());
    std::ostringstream out;
    ASSERT_TRUE(kubernetesJobStatus(out, job).ok());
    ASSERT_TRUE(removeKubernetesJob(job).ok());
    lines = fake.callArgs();
    inputs = fake.inputs();
  }
  ASSERT_EQ(lines.size(), 10u);

  const testing::TempDir home;
  home.write("kubeconfig", kubeconfig("http://127.0.0.1:" + std::to_string(closedLoopbackPort())));
  const ScopedEnv homeEnv("HOME", home.path());
  const ScopedEnv configEnv("KUBECONFIG", home / "kubeconfig");
  const ScopedEnv cacheEnv("KUBECACHEDIR", home / "cache");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ToolOutput result = runTool(kRealKubectl, lines[i], inputs[i]);
    std::string line;
    for (const std::string& word : lines[i]) line += " " + word;
    SCOPED_TRACE(line + "\n" + result.output);
    EXPECT_FALSE(result.status.ok());
    EXPECT_NE(result.output.find("connection refused"), std::string::npos);
    EXPECT_EQ(result.output.find("unknown"), std::string::npos);
    EXPECT_EQ(result.output.find("Usage"), std::string::npos);
  }
}

}  // namespace
}  // namespace tockwell::kubernetes
