// Every file the client reads, when it is a FIFO, a socket, a device or a directory: the client
// refuses it at once, naming what is wrong, and never waits on it. Each run is bounded, so a reader
// that blocks fails the test instead of hanging the suite.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tockwell::testing {
namespace {

// The parameter of the test below, which runs once for each kind.
enum class Kind { Fifo, Socket, Device, Directory };

// The result becomes part of a GoogleTest parameter name, which has to be unique, non-empty and
// free of spaces and punctuation. It also names the kind in the skip message.
std::string nameOf(Kind kind) {
  switch (kind) {
    case Kind::Fifo:
      return "Fifo";
    case Kind::Socket:
      return "Socket";
    case Kind::Device:
      return "Device";
    case Kind::Directory:
      return "Directory";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "";
}

// Makes path a file of the given kind with mode 0600, so that only its type is wrong. An empty
// text on success, else why it could not be made.
std::string make(Kind kind, const std::string& path) {
  // The job record lies several directories deep, and none of the calls below creates missing
  // parents.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  int made = -1;
  switch (kind) {
    case Kind::Fifo:
      made = ::mkfifo(path.c_str(), 0600);
      break;
    case Kind::Socket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // A path as long as sun_path leaves no room for the closing NUL, which the copy below
      // includes through size() + 1.
      if (path.size() >= sizeof address.sun_path) return "socket path too long: " + path;
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      made = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      ::close(fd);  // the socket file stays
      // bind takes no mode and the umask shapes the permissions of the new socket file, so they
      // are set afterwards.
      if (made == 0) made = ::chmod(path.c_str(), 0600);
      break;
    }
    case Kind::Device:  // a character device like /dev/null
      // Making a device node usually needs privileges. Without them mknod fails, and the returned
      // text leads the caller to skip the test.
      made = ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3));
      break;
    case Kind::Directory:
      made = ::mkdir(path.c_str(), 0700);
      if (made == 0) made = ::chmod(path.c_str(), 0600);
      break;
  }
  return made == 0 ? "" : std::string(std::strerror(errno));
}

class SpecialFiles : public ::testing::TestWithParam<Kind> {
 protected:
  // Takes env by value because it adds to it. Both directory variables point into the temporary
  // directory, so the client looks for job records there and not in the user's own configuration.
  // Standard input is empty, and ten seconds bound the run.
  ProcessResult run(const std::vector<std::string>& args, std::vector<std::string> env) {
    env.push_back("HOME=" + dir.path());
    env.push_back("XDG_CONFIG_HOME=" + dir / "config");
    env.push_back("PATH=/usr/bin:/bin");
    std::vector<std::string> argv = {TOCKWELL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, env, "", std::chrono::seconds(10));
  }

  // GoogleTest builds a new fixture for each parameter, so the kinds do not share a directory.
  TempDir dir;
};

// All three files are made before the client first runs. The record's path is where the client
// looks for the job nightly under XDG_CONFIG_HOME.
TEST_P(SpecialFiles, AreRefusedByEveryReader) {
  const std::string record = dir / "config/tockwell/jobs/nightly/job.json";
  const std::string urlFile = dir / "url";
  const std::string tokenFile = dir / "token";
  for (const std::string& path : {record, urlFile, tokenFile}) {
    if (const std::string failed = make(GetParam(), path); !failed.empty()) {
      // GTEST_SKIP returns from the test body, so no command runs against an incomplete set of
      // files.
      GTEST_SKIP() << "cannot make a " << nameOf(GetParam()) << " here: " << failed;
    }
  }

  // The expected text is the same for all four kinds. Commands that read the job record exit with
  // 1 and name its path, while those that read a URL or token file exit with 2 and leave the path
  // out. The install case uses the new name daily, so the URL file is what stops it, not the
  // nightly record.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string err;
  } cases[] = {
      {{"job", "list"},
       {},
       1,
       "tockwell: could not list jobs: open " + record + ": not a regular file\n"},
      {{"job", "status", "nightly"},
       {},
       1,
       "tockwell: could not check job status: open " + record + ": not a regular file\n"},
      {{"job", "remove", "nightly"},
       {},
       1,
       "tockwell: could not remove job: open " + record + ": not a regular file\n"},
      {{"job", "install", "--name", "daily", "--scheduler", "cron", "--schedule", "* * * * *",
        "--url-file", urlFile, "--", "/bin/true"},
       {},
       2,
       "tockwell: could not read the ping URL: URL source must be a private regular file\n"},
      {{"run", "--", "/bin/true"},
       {"TOCKWELL_HEARTBEAT_CONFIG=" + urlFile},
       2,
       "tockwell: heartbeat configuration is invalid: config must be a readable, private regular "
       "file\n"},
      {{"log", "--run-id", "8f0e7a8c-3f0b-4c1e-9a57-0c1d2e3f4a5b", "--text", "hello"},
       {"TOCKWELL_HEARTBEAT_CONFIG=" + urlFile},
       2,
       "tockwell: heartbeat configuration is invalid: config must be a readable, private regular "
       "file\n"},
      {{"status", "list"},
       {"TOCKWELL_API_URL=http://127.0.0.1:9", "TOCKWELL_API_TOKEN_FILE=" + tokenFile},
       2,
       "tockwell: API token file must be a private regular file\n"},
  };
  for (const auto& c : cases) {
    // The first two words identify the failing case, for example job remove, so each argument list
    // needs at least two.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ProcessResult result = run(c.args, c.env);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
}

// The last argument turns each parameter into a readable suffix, giving names such as
// EachKind/SpecialFiles.AreRefusedByEveryReader/Fifo.
INSTANTIATE_TEST_SUITE_P(EachKind, SpecialFiles,
                         ::testing::Values(Kind::Fifo, Kind::Socket, Kind::Device, Kind::Directory),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
}  // namespace tockwell::testing
