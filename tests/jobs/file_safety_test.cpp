// The job command on a file system that fails under it: a full disk, a read-only job root, a
// write that never reached its rename, several installs of one job at once, and job records
// edited by hand (up to hostile ones). Whatever happens, a job file under its final name is absent
// or complete, and no temporary file of a failed write stays behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "jobs/job_sandbox.h"
#include "jobs/job_store.h"
#include "support/hostile_json.h"

namespace tockwell::jobs {
namespace {

namespace fs = std::filesystem;
using testing::exists;
using testing::JobSandbox;
using testing::ProcessResult;
using testing::readFile;
using Words = std::vector<std::string>;

constexpr std::size_t kDiskBytes = std::size_t{256} * 1024;
const std::string kOldURL = "https://hc.example.com/v1/ping/old-key/nightly";
const std::string kNewURL = "https://hc.example.com/v1/ping/new-key/nightly";

Words installWords(const std::string& scheduler, const Words& command) {
  Words words = {"install",
                 "--name",
                 "nightly",
                 "--scheduler",
                 scheduler,
                 "--schedule",
                 scheduler == "cron" ? "0 2 * * *" : "*-*-* 02:00:00",
                 "--url-stdin",
                 "--"};
  words.insert(words.end(), command.begin(), command.end());
  return words;
}

// A command whose runner script and record take several pages each, so that a nearly full disk
// can fail them halfway through.
Words bulkyCommand() {
  return {"/usr/local/bin/my-job", std::string(3000, 'a'), std::string(3000, 'b'),
          std::string(3000, 'c')};
}

std::string installed(const std::string& scheduler) {
  return "Installed nightly as a " + scheduler + " job. Run 'tockwell job list' to inspect it.\n";
}

// A small tmpfs mounted on dir while the object lives. ok() is false, with a reason, when this
// process may not mount.
class ScratchMount {
 public:
  ScratchMount(std::string dir, std::size_t bytes) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    if (::geteuid() != 0) {
      reason_ = "mounting a tmpfs needs root";
      return;
    }
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~ScratchMount() {
    // Lazily, so that a process still holding something inside cannot keep the mount alive.
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool ok() const { return mounted_; }
  const std::string& reason() const { return reason_; }

  bool setReadOnly(bool readOnly) const {
    const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    return ::mount(nullptr, dir_.c_str(), nullptr, flags, nullptr) == 0;
  }

  // Fills the file system with one filler file until the disk is full, then gives back exactly
  // freePages pages.
  void fillLeaving(std::size_t freePages) const {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(page, 'x');
    std::size_t size = 0;
    ssize_t n = 0;
    while ((n = ::write(fd, block.data(), block.size())) > 0) size += static_cast<std::size_t>(n);
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_GE(size, freePages * page);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size - freePages * page)), 0);
    ::close(fd);
  }
  void drain() const { fs::remove(filler()); }

 private:
  std::string filler() const { return dir_ + "/filler"; }

  std::string dir_;
  std::string reason_;
  bool mounted_ = false;
};

using Snapshot = std::map<std::string, std::optional<std::string>>;

class FileSafetyTest : public ::testing::Test {
 protected:
  ProcessResult job(const Words& words, const std::string& input = {}) {
    return sandbox_.job(words, input);
  }

  // Every final name a cron or systemd job writes, with its content or nothing when absent.
  Snapshot finalFiles() const {
    Snapshot files;
    for (const std::string& path :
         {sandbox_.jobPath("nightly", "url"), sandbox_.jobPath("nightly", "run.sh"),
          sandbox_.jobPath("nightly", "job.json"), sandbox_.unitDir() + "/tockwell-nightly.service",
          sandbox_.unitDir() + "/tockwell-nightly.timer"}) {
      files[path] = exists(path) ? std::optional<std::string>(readFile(path)) : std::nullopt;
    }
    return files;
  }

  std::vector<std::string> temporaryFiles() const {
    std::vector<std::string> found;
    if (!exists(sandbox_.configBase())) return found;
    for (const auto& entry : fs::recursive_directory_iterator(sandbox_.configBase())) {
      if (entry.path().extension() == ".new") found.push_back(entry.path());
    }
    return found;
  }

  // A tmpfs as the configuration base; the test is skipped where none can be mounted.
  const ScratchMount* mountConfigBase(std::size_t bytes) {
    sandbox_.setConfigHome(sandbox_.root() + "/config");
    mount_.emplace(sandbox_.configBase(), bytes);
    return mount_->ok() ? &*mount_ : nullptr;
  }

  JobSandbox sandbox_;
  std::optional<ScratchMount> mount_;  // after the sandbox: unmounted before it is removed
};

// For both local schedulers, and for a new job as well as an update: with 0, 1, 2, ... pages left
// on the disk, the install fails at a later and later file until it succeeds. Every failure is
// the write error, and every final name holds either what it held before or the complete new
// content.
TEST_F(FileSafetyTest, DiskFullDuringInstall) {
  for (const std::string scheduler : {"cron", "systemd"}) {
    for (const bool update : {true, false}) {
      SCOPED_TRACE(scheduler + (update ? " update" : " new job"));
      mount_.reset();
      const ScratchMount* disk = mountConfigBase(kDiskBytes);
      if (disk == nullptr) GTEST_SKIP() << mount_->reason();

      std::vector<std::pair<std::size_t, Snapshot>> failures;
      Snapshot before;
      Snapshot after;
      for (std::size_t freePages = 0; freePages <= 16 && after.empty(); ++freePages) {
        disk->drain();
        fs::remove_all(sandbox_.jobPath("nightly"));
        for (const char* unit : {"/tockwell-nightly.service", "/tockwell-nightly.timer"}) {
          fs::remove(sandbox_.unitDir() + unit);
        }
        if (update) {
          ASSERT_EQ(job(installWords(scheduler, {"/usr/local/bin/my-job"}), kOldURL).status, 0);
        }
        before = finalFiles();
        disk->fillLeaving(freePages);

        const ProcessResult result = job(installWords(scheduler, bulkyCommand()), kNewURL);
        EXPECT_EQ(temporaryFiles(), std::vector<std::string>()) << freePages << " pages free";
        if (result.status == 0) {
          EXPECT_EQ(result.out, installed(scheduler));
          after = finalFiles();
          break;
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(std::regex_match(
            result.err, std::regex("tockwell: could not install job: write /\\S+\\.new: no "
                                   "space left on device\n")))
            << result.err;
        failures.emplace_back(freePages, finalFiles());
      }
      ASSERT_FALSE(after.empty()) << "the install never succeeded";
      ASSERT_GE(failures.size(), 3U);  // at the URL file, the runner script and the record
      EXPECT_EQ(after[sandbox_.jobPath("nightly", "url")], kNewURL + "\n");
      for (const auto& [freePages, files] : failures) {
        for (const auto& [path, content] : files) {
          EXPECT_TRUE(content == before[path] || content == after[path])
              << path << " is partial with " << freePages << " pages free";
        }
      }
      // The last failure got furthest: the files written before it already hold the new content.
      EXPECT_EQ(failures.back().second[sandbox_.jobPath("nightly", "run.sh")],
                after[sandbox_.jobPath("nightly", "run.sh")]);
    }
  }
}

TEST_F(FileSafetyTest, ReadOnlyJobRoot) {
  const ScratchMount* disk = mountConfigBase(kDiskBytes);
  if (disk == nullptr) GTEST_SKIP() << mount_->reason();
  ASSERT_EQ(job(installWords("cron", {"/usr/local/bin/my-job"}), kOldURL).status, 0);
  const Snapshot before = finalFiles();
  const std::string table = sandbox_.crontab();
  ASSERT_TRUE(disk->setReadOnly(true));
  sandbox_.clearCalls();

  const std::regex refused(
      "tockwell: could not (install|remove) job: \\w+ /\\S+: read-only file "
      "system\n");
  for (const Words& words :
       {installWords("cron", {"/usr/local/bin/other-job"}),
        installWords("systemd", {"/usr/local/bin/other-job"}), Words{"remove", "nightly"}}) {
    const ProcessResult result = job(words, kNewURL);
    EXPECT_EQ(result.status, 1) << words[0];
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(std::regex_match(result.err, refused)) << result.err;
  }
  // A new job cannot even get its directory.
  Words other = installWords("cron", {"/usr/local/bin/my-job"});
  other[2] = "other";
  const ProcessResult fresh = job(other, kNewURL);
  EXPECT_EQ(fresh.status, 1);
  EXPECT_EQ(fresh.err, "tockwell: could not install job: mkdir " + sandbox_.jobPath("other") +
                           ": read-only file system\n");

  EXPECT_EQ(finalFiles(), before);
  EXPECT_EQ(sandbox_.crontab(), table);
  EXPECT_FALSE(exists(sandbox_.state() + "/calls"));
  // Reading needs no write access.
  const ProcessResult listed = job({"list"});
  EXPECT_EQ(listed.out, "nightly\tcron\t0 2 * * *\t/usr/local/bin/my-job\n");
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(job({"status", "nightly"}).status, 0);
}

// A crash between creating a temporary file and renaming it leaves the temporary file behind.
// Every later write of that file fails with the creation error and leaves both files alone,
// until someone deletes the left-over; then the install goes through.
TEST_F(FileSafetyTest, LeftOverTemporaryFileStopsLaterInstalls) {
  struct Case {
    std::string scheduler;
    std::string leftOver;  // relative to the configuration base
  };
  for (const Case& c : {Case{"cron", "tockwell/jobs/nightly/run.sh.new"},
                        Case{"cron", "tockwell/jobs/nightly/job.json.new"},
                        Case{"systemd", "tockwell/jobs/nightly/job.json.new"},
                        Case{"systemd", "systemd/user/tockwell-nightly.service.new"},
                        Case{"systemd", "systemd/user/tockwell-nightly.timer.new"}}) {
    SCOPED_TRACE(c.leftOver);
    JobSandbox sandbox;
    const auto run = [&sandbox](const Words& words, const std::string& url) {
      return sandbox.job(words, url);
    };
    ASSERT_EQ(run(installWords(c.scheduler, {"/usr/local/bin/my-job"}), kOldURL).status, 0);
    const std::string leftOver = sandbox.configBase() + "/" + c.leftOver;
    const std::string finalName = leftOver.substr(0, leftOver.size() - 4);
    const std::string old = readFile(finalName);
    { std::ofstream(leftOver) << "half writ"; }

    const ProcessResult failed =
        run(installWords(c.scheduler, {"/usr/local/bin/new-job"}), kNewURL);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "tockwell: could not install job: open " + leftOver + ": file exists\n");
    EXPECT_EQ(readFile(finalName), old);
    EXPECT_EQ(readFile(leftOver), "half writ");
    EXPECT_EQ(run({"list"}, {}).out,
              c.scheduler == "cron" ? "nightly\tcron\t0 2 * * *\t/usr/local/bin/my-job\n"
                                    : "nightly\tsystemd\t*-*-* 02:00:00\t/usr/local/bin/my-job\n");

    fs::remove(leftOver);
    EXPECT_EQ(run(installWords(c.scheduler, {"/usr/local/bin/new-job"}), kNewURL).status, 0);
    EXPECT_NE(run({"list"}, {}).out.find("/usr/local/bin/new-job"), std::string::npos);
  }
}

// Several installs of one job at once: each one succeeds or fails with a clean message, and
// afterwards the job's files are complete and belong together, and the crontab holds exactly one
// line for the job.
TEST_F(FileSafetyTest, ConcurrentInstallsOfOneJob) {
  constexpr int kInstalls = 8;
  const auto urlOf = [](int i) {
    return "https://hc.example.com/v1/ping/key-" + std::to_string(i) + "/nightly";
  };
  const auto commandOf = [](int i) { return "/usr/local/bin/job-" + std::to_string(i); };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::future<ProcessResult>> running;
    running.reserve(kInstalls);
    for (int i = 0; i < kInstalls; ++i) {
      running.push_back(std::async(std::launch::async, [&, i] {
        return job(installWords("cron", {commandOf(i)}), urlOf(i));
      }));
    }
    int succeeded = 0;
    for (auto& process : running) {
      const ProcessResult result = process.get();
      if (result.status == 0) {
        ++succeeded;
        EXPECT_EQ(result.out, installed("cron"));
        EXPECT_EQ(result.err, "");
      } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(std::regex_match(
            result.err, std::regex("tockwell: could not install job: open /\\S+\\.new: file "
                                   "exists\n")))
            << result.err;
      }
    }
    EXPECT_GE(succeeded, 1);
    EXPECT_EQ(temporaryFiles(), std::vector<std::string>());

    Result<installedJob> record =
        decodeJobRecord(readFile(sandbox_.jobPath("nightly", "job.json")));
    ASSERT_TRUE(record) << record.error().text;
    ASSERT_EQ(record->Command.size(), 1U);
    const int winner = std::stoi(record->Command[0].substr(commandOf(0).size() - 1));
    EXPECT_EQ(record->Command[0], commandOf(winner));
    // The runner script and the URL file come from the same install as the record.
    const std::string script = readFile(sandbox_.jobPath("nightly", "run.sh"));
    EXPECT_EQ(script.substr(script.rfind(" run -- ")), " run -- '" + commandOf(winner) + "'\n");
    EXPECT_EQ(readFile(sandbox_.jobPath("nightly", "url")), urlOf(winner) + "\n");

    const std::string table = sandbox_.crontab();
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 1) << table;
    EXPECT_NE(table.find("# tockwell-job:nightly\n"), std::string::npos);
  }
}

// A job record edited by hand into something that is not a record: list, status and remove each
// stop with the decoding error, and remove changes nothing, on disk or in the crontab.
TEST_F(FileSafetyTest, HandEditedRecords) {
  ASSERT_EQ(job(installWords("cron", {"/usr/local/bin/my-job"}), kOldURL).status, 0);
  const std::string recordPath = sandbox_.jobPath("nightly", "job.json");
  const std::string good = readFile(recordPath);
  const std::string table = sandbox_.crontab();
  const std::string valid =
      R"({"name": "nightly", "scheduler": "cron", "schedule": "0 2 * * *", "command": ["/x"])";

  struct Case {
    std::string record;
    std::string error;  // the decoding error, or its beginning when it ends in "..."
  };
  for (const Case& c : {
           Case{"", "invalid job record: expected a JSON value at line 1, column 1"},
           Case{good.substr(0, good.size() / 2), "invalid job record: expected ..."},
           Case{"{\"name\": \"nightly\",}",
                "invalid job record: expected a member name in double quotes at line 1, column 20"},
           Case{"[\"nightly\"]", "invalid job record: expected an object"},
           Case{R"({"name": 7})", "invalid job record: \"name\" must be a string"},
           Case{R"({"name": "nightly", "command": "/x"})",
                "invalid job record: \"command\" must be a list of strings"},
           Case{R"({"name": "nightly", "command": ["/x", 3]})",
                "invalid job record: \"command\" must be a list of strings"},
           Case{valid + R"(, "run_as_user": "1000"})",
                "invalid job record: \"run_as_user\" must be a 64-bit integer"},
           Case{valid + R"(, "run_as_user": 1.5})",
                "invalid job record: \"run_as_user\" must be a 64-bit integer"},
           Case{valid + R"(, "run_as_user": 1e30})",
                "invalid job record: \"run_as_user\" must be a 64-bit integer"},
           Case{valid + R"(, "run_as_user": 1e400})",
                "invalid job record: \"run_as_user\" must be a 64-bit integer"},
           Case{valid + "} trailing",
                "invalid job record: expected the end of the JSON text at line 1, column 86"},
           Case{good + '\0' + "{\"name\": 7}",
                "invalid job record: expected the end of the JSON text at line 9, column 1"},
       }) {
    SCOPED_TRACE(c.record);
    { std::ofstream(recordPath, std::ios::trunc) << c.record; }
    const Snapshot files = finalFiles();
    sandbox_.clearCalls();
    for (const auto& [words, action] :
         {std::pair<Words, std::string>{{"list"}, "could not list jobs"},
          {{"status", "nightly"}, "could not check job status"},
          {{"remove", "nightly"}, "could not remove job"}}) {
      const ProcessResult result = job(words);
      EXPECT_EQ(result.status, 1) << words[0];
      EXPECT_EQ(result.out, "");
      const std::string expected = "tockwell: " + action + ": " + c.error;
      if (expected.ends_with("...")) {
        EXPECT_TRUE(result.err.starts_with(expected.substr(0, expected.size() - 3)) &&
                    result.err.ends_with("\n") &&
                    std::count(result.err.begin(), result.err.end(), '\n') == 1)
            << result.err;
      } else {
        EXPECT_EQ(result.err, expected + "\n");
      }
    }
    EXPECT_EQ(finalFiles(), files);
    EXPECT_EQ(sandbox_.crontab(), table);
    EXPECT_FALSE(exists(sandbox_.state() + "/calls")) << sandbox_.calls();
  }

  // A record that names another job is listed under that name, but status and remove refuse it.
  std::string renamed = good;
  renamed.replace(renamed.find("\"nightly\""), 9, "\"daily\"");
  { std::ofstream(recordPath, std::ios::trunc) << renamed; }
  sandbox_.clearCalls();
  EXPECT_EQ(job({"list"}).out, "daily\tcron\t0 2 * * *\t/usr/local/bin/my-job\n");
  EXPECT_EQ(job({"remove", "nightly"}).err, "tockwell: could not remove job: job name mismatch\n");
  EXPECT_EQ(readFile(recordPath), renamed);
  EXPECT_EQ(sandbox_.crontab(), table);
  EXPECT_FALSE(exists(sandbox_.state() + "/calls"));
}

// A record with an unknown key that nests deep or holds a number beyond the range of a double is
// listed like any other; one that is such a value as a whole is refused with a message, never a
// signal.
TEST_F(FileSafetyTest, HostileRecordsAreReadOrRefusedCleanly) {
  const std::string dir = sandbox_.jobPath("a");
  fs::create_directories(dir);
  for (const testing::HostileValue& value : testing::hostileValues(kJobRecordLimit - 128)) {
    SCOPED_TRACE(value.name);
    const std::string record = R"({"name":"a","extra":)" + value.json +
                               R"(,"scheduler":"cron","schedule":"x","command":["/x"]})";
    ASSERT_LE(record.size(), kJobRecordLimit);
    { std::ofstream(dir + "/job.json", std::ios::trunc) << record; }
    ProcessResult listed = job({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, "a\tcron\tx\t/x\n");
    EXPECT_EQ(listed.err, "");

    if (value.json[0] == '{') continue;  // an object of unknown keys is a record of empty fields
    { std::ofstream(dir + "/job.json", std::ios::trunc) << value.json; }
    listed = job({"list"});
    EXPECT_EQ(listed.status, 1);
    EXPECT_EQ(listed.out, "");
    EXPECT_EQ(listed.err,
              "tockwell: could not list jobs: invalid job record: expected an object\n");
  }
}

}  // namespace
}  // namespace tockwell::jobs
