/*
 * Checks the naming, path, quoting and record rules of a job's directory, and the lock through
 * which its files are replaced. The file tests write through a DirectoryLock on a fresh temporary
 * directory and then look at the disk with readFile, modeOf and exists; the last two use lstat, so
 * they see a link itself and not its target. The record tests compare the encoder's text byte for
 * byte, feed the decoder both good and bad input, and pin whole error texts in most cases, so
 * rewording an error breaks them. The tests share no fixture and depend on no order among
 * themselves.
 */
#include "jobs/job_store.h"
#include "system/directory_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "jobs/job_sandbox.h"
#include "support/hostile_json.h"

namespace tockwell::jobs {
namespace {

using testing::exists;
using testing::modeOf;
using testing::readFile;

// Pins both ends of the length range: 1 and 64 characters pass, 0 and 65 fail. Hyphen and
// underscore may stand inside a name but not first, and dot and slash are refused, so a name is a
// single path component below the job root.
TEST(JobName, Rule) {
  for (const std::string& good :
       std::vector<std::string>{"a", "A1", "a_b-c", "0", std::string(64, 'z')}) {
    EXPECT_TRUE(validJobName(good)) << good;
  }
  // The trailing newline catches a check that stops at the end of the line, and the bytes c3 a9,
  // an accented letter in UTF-8, one that accepts letters beyond ASCII.
  for (const std::string& bad :
       std::vector<std::string>{"", "-a", "_a", "a.b", "a/b", "a b", "..", ".", "a\n", "\xc3\xa9",
                                std::string(65, 'z')}) {
    EXPECT_FALSE(validJobName(bad)) << bad;
  }
}

TEST(JobRoot, ComesFromTheConfigurationDirectory) {
  // An unset optional leaves its variable out of the list, which is a different case from an empty
  // value. Success and failure fold into one string, so each row below is a single comparison.
  const auto rootWith = [&](std::optional<std::string> xdg, std::optional<std::string> home) {
    EnvList env;
    if (home) env.push_back("HOME=" + *home);
    if (xdg) env.push_back("XDG_CONFIG_HOME=" + *xdg);
    Result<std::string> root = jobRoot(env);
    return root ? *root : "error: " + root.error().text;
  };
  EXPECT_EQ(rootWith("/tmp/cfg/", "/home/u"), "/tmp/cfg/tockwell/jobs");
  // The double slash and the dot drop out and "x/.." cancels, which leaves /tmp/cfg as the base.
  EXPECT_EQ(rootWith("/tmp//cfg/./x/..", "/home/u"), "/tmp/cfg/tockwell/jobs");
  // An empty XDG_CONFIG_HOME counts as unset, so the base falls back to .config under HOME.
  EXPECT_EQ(rootWith("", "/home/u/"), "/home/u/.config/tockwell/jobs");
  EXPECT_EQ(rootWith(std::nullopt, "/home/u"), "/home/u/.config/tockwell/jobs");
  // A relative value is an error and not a reason to fall back, although HOME is usable here.
  EXPECT_EQ(rootWith("cfg", "/home/u"), "error: config directory must be absolute");
  EXPECT_EQ(rootWith(std::nullopt, "home"), "error: config directory must be absolute");
  EXPECT_EQ(rootWith(std::nullopt, std::nullopt),
            "error: home directory is unknown: HOME is not set");

  const EnvList env = {"HOME=/home/u", "XDG_CONFIG_HOME=/cfg"};
  EXPECT_EQ(jobDir(env, "nightly").value(), "/cfg/tockwell/jobs/nightly");
  // A bad name yields an error instead of a path, so ".." cannot climb out of the job root.
  for (const char* bad : {"..", "a/b", "a.b", ""}) {
    EXPECT_EQ(jobDir(env, bad).error().text, "invalid job name") << bad;
  }
  // The name is checked first.
  EXPECT_EQ(jobDir({"XDG_CONFIG_HOME=relative"}, "..").error().text, "invalid job name");
}

// A file of the locked job directory, replaced the way install replaces it.
Status replaceIn(const std::string& dir, const std::string& name, std::string_view data,
                 mode_t mode) {
  // The lock is local to the call, so a test can replace several files of one directory in turn. A
  // failure to lock is returned before replaceFile is reached.
  DirectoryLock lock;
  if (Status locked = lock.acquire(dir); !locked) return locked;
  return lock.replaceFile(name, data, mode);
}

TEST(JobFile, WritesAtomicallyWithTheGivenBits) {
  testing::TempDir dir;
  const std::string path = dir / "url";
  ASSERT_TRUE(replaceIn(dir.path(), "url", "first\n", 0600));
  EXPECT_EQ(readFile(path), "first\n");
  EXPECT_EQ(modeOf(path), 0600);
  // The second write asks for other bits than the file on disk has, so 0700 afterwards shows that
  // the old file's mode is not carried over.
  ASSERT_TRUE(replaceIn(dir.path(), "url", "second\n", 0700));
  EXPECT_EQ(readFile(path), "second\n");  // replaced whole
  EXPECT_EQ(modeOf(path), 0700);
  // The data passes through a sibling with the suffix ".new". It must be gone after a success,
  // because a left-over one makes the next replacement fail, as the following test shows.
  EXPECT_FALSE(exists(path + ".new"));
  // The bits asked for, whatever the umask.
  const mode_t before = ::umask(0177);
  // Under umask 0177 a plain create with 0700 would end up as 0600, so the mode has to be set
  // apart from the open. This is an EXPECT because a failed ASSERT would return at once and leave
  // the changed umask in force for the whole process.
  EXPECT_TRUE(replaceIn(dir.path(), "run.sh", "script", 0700));
  ::umask(before);
  EXPECT_EQ(modeOf(dir / "run.sh"), 0700);
}

TEST(JobFile, LeavesALeftOverOrPlantedTemporaryAlone) {
  testing::TempDir dir;
  const std::string path = dir.write("job.json", "old");
  dir.write("job.json.new", "left over");
  // The temporary's name is fixed, and an existing one makes the replacement fail instead of being
  // overwritten. Both the old record and the left-over keep their content.
  Status written = replaceIn(dir.path(), "job.json", "new", 0600);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "open " + path + ".new: file exists");
  EXPECT_EQ(readFile(path), "old");
  EXPECT_EQ(readFile(path + ".new"), "left over");

  // A link planted as the temporary file is not followed, not even to a missing target.
  const std::string target = dir / "elsewhere";
  std::filesystem::create_symlink(target, dir / "url.new");
  EXPECT_FALSE(replaceIn(dir.path(), "url", "secret", 0600));
  // A creating open that followed the dangling link would have made this target, so its absence
  // shows where the data did not go. The final name stays absent too, since the replacement failed
  // before reaching it.
  EXPECT_FALSE(exists(target));
  EXPECT_FALSE(exists(dir / "url"));

  // The file itself as a link is replaced, not written through.
  dir.write("victim", "keep");
  std::filesystem::create_symlink(dir / "victim", dir / "run.sh");
  ASSERT_TRUE(replaceIn(dir.path(), "run.sh", "script", 0700));
  EXPECT_EQ(readFile(dir / "victim"), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "run.sh"));
}

// Once the directory is locked, its path may be swapped for a link to another directory (or for
// another directory): the files still go into the one that was opened.
TEST(JobFile, GoesIntoTheDirectoryThatWasOpenedWhateverItsPathNamesLater) {
  testing::TempDir dir;
  const std::string job = dir / "race";
  const std::string elsewhere = dir / "elsewhere";
  std::filesystem::create_directory(job);
  std::filesystem::create_directory(elsewhere);
  DirectoryLock lock;
  ASSERT_TRUE(lock.acquire(job));
  // The swap has to come after acquire. The opened directory stays the same one through the
  // rename, while its old path now leads to the other directory.
  std::filesystem::rename(job, dir / "moved");
  std::filesystem::create_directory_symlink(elsewhere, job);
  ASSERT_TRUE(lock.replaceFile("url", "secret\n", 0600));
  EXPECT_EQ(readFile(dir / "moved/url"), "secret\n");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  // Removal works on the opened directory as well, so it finds the file under its new path.
  ASSERT_TRUE(lock.removeFile("url"));
  EXPECT_FALSE(exists(dir / "moved/url"));
}

TEST(ShellQuote, SingleQuotesEveryWord) {
  // A single quote cannot stand inside single quotes in sh, so the quoting is closed, an escaped
  // quote is added and the quoting is opened again.
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
  // Without the pair of quotes an empty argument would vanish from the command line.
  EXPECT_EQ(shellQuote(""), "''");
  // Within single quotes the shell expands nothing, so these characters pass through unchanged.
  EXPECT_EQ(shellQuote("$HOME `id` \\ \"x\"\n"), "'$HOME `id` \\ \"x\"\n'");
}

TEST(RunnerScript, ExportsTheURLFileAndExecsTheClient) {
  // The script holds only the path of the URL file, not the URL. With exec the client takes the
  // shell's place, so its exit status is the script's own, and "--" separates the client's
  // arguments from the job's command.
  EXPECT_EQ(runnerScript("/home/user/.config/tockwell/jobs/nightly/url", "/usr/local/bin/tockwell",
                         {"/usr/local/bin/my-job"}),
            "#!/bin/sh\n"
            "export TOCKWELL_HEARTBEAT_CONFIG='/home/user/.config/tockwell/jobs/nightly/url'\n"
            "exec '/usr/local/bin/tockwell' run -- '/usr/local/bin/my-job'\n");
  // Quoted, "$(id)" reaches the command as text instead of being run by the shell.
  EXPECT_EQ(runnerScript("/u", "/c", {"/bin/echo", "it's", "$(id)", "a b"}),
            "#!/bin/sh\nexport TOCKWELL_HEARTBEAT_CONFIG='/u'\n"
            "exec '/c' run -- '/bin/echo' 'it'\\''s' '$(id)' 'a b'\n");
}

TEST(JobRecord, EncodesExactly) {
  const installedJob job =
      testing::makeJob("nightly", "cron", "0 2 * * *", {"/usr/local/bin/my-job"});
  // Fields left unset, such as the context and the image of a cron job, are omitted and not
  // written as empty values.
  EXPECT_EQ(encodeJobRecord(job),
            "{\n"
            "  \"name\": \"nightly\",\n"
            "  \"scheduler\": \"cron\",\n"
            "  \"schedule\": \"0 2 * * *\",\n"
            "  \"command\": [\n"
            "    \"/usr/local/bin/my-job\"\n"
            "  ]\n"
            "}\n");

  installedJob k8s = testing::makeJob("n", "kubernetes", "0 2 * * *", {"/app/a&b", "<x>"});
  k8s.Context = "c";
  k8s.Namespace = "jobs";
  k8s.Image = "i";
  k8s.ClientImage = "ci";
  k8s.Timezone = "UTC";
  k8s.PodSecurity = "restricted";
  const std::string withoutUser =
      "{\n"
      "  \"name\": \"n\",\n"
      "  \"scheduler\": \"kubernetes\",\n"
      "  \"schedule\": \"0 2 * * *\",\n"
      "  \"command\": [\n"
      "    \"/app/a\\u0026b\",\n"
      "    \"\\u003cx\\u003e\"\n"
      "  ],\n"
      "  \"context\": \"c\",\n"
      "  \"namespace\": \"jobs\",\n"
      "  \"image\": \"i\",\n"
      "  \"client_image\": \"ci\",\n"
      "  \"timezone\": \"UTC\",\n"
      "  \"pod_security\": \"restricted\"\n"
      "}\n";
  EXPECT_EQ(encodeJobRecord(k8s), withoutUser);
  // With the user set, run_as_user becomes the last member and pod_security gains a comma. The
  // search strings below include the line ends to pin that.
  k8s.PullSecret = "pull";
  k8s.RunAsUser = 1000;
  const std::string full = encodeJobRecord(k8s);
  EXPECT_NE(full.find("  \"pull_secret\": \"pull\",\n"), std::string::npos);
  EXPECT_NE(full.find("  \"pod_security\": \"restricted\",\n  \"run_as_user\": 1000\n}\n"),
            std::string::npos);

  Result<installedJob> back = decodeJobRecord(full);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->Command, k8s.Command);
  EXPECT_EQ(back->PullSecret, "pull");
  EXPECT_EQ(back->RunAsUser, 1000);
  // Encoding the decoded record again also covers the fields that are not compared one by one.
  EXPECT_EQ(encodeJobRecord(*back), full);
}

TEST(JobRecord, DecodesKeysExactlyThenWithoutCase) {
  Result<installedJob> job = decodeJobRecord(
      R"({"NAME": "upper", "Scheduler": "cron", "name": "exact", "extra": [1, {"x": 2}],)"
      R"( "run_as_USER": 7, "ſchedule": "long s", "command": null})");
  ASSERT_TRUE(job) << job.error().text;
  // The exact spelling wins here only because it comes later; the next record turns the order
  // round and the other spelling wins.
  EXPECT_EQ(job->Name, "exact");
  EXPECT_EQ(job->Scheduler, "cron");
  // The key begins with the long s, U+017F, which Unicode case folding maps to a plain s, so it
  // names the schedule.
  EXPECT_EQ(job->Schedule, "long s");
  EXPECT_TRUE(job->Command.empty());
  EXPECT_EQ(job->RunAsUser, 7);

  // Each member naming a key is taken in document order: of two the later wins, null keeps a text
  // and empties a list, and one of the wrong type spoils the record even when a later one fits.
  job = decodeJobRecord(
      R"({"name": "exact", "Name": "later", "NAME": null, "command": ["/x"], "Command": null})");
  ASSERT_TRUE(job) << job.error().text;
  EXPECT_EQ(job->Name, "later");
  EXPECT_TRUE(job->Command.empty());
  job = decodeJobRecord(R"({"Run_As_User": "7", "run_as_user": 7})");
  ASSERT_FALSE(job);
  // The error names the key in the record's own spelling, not as the document wrote it.
  EXPECT_EQ(job.error().text, "invalid job record: \"run_as_user\" must be a 64-bit integer");

  // The decoder requires no key: a bare null passes just as the empty object does, while the next
  // test has an array and a string refused.
  ASSERT_TRUE(decodeJobRecord("null"));
  ASSERT_TRUE(decodeJobRecord("{}"));
}

TEST(JobRecord, RefusesWhatIsNotARecord) {
  // The large integer is 2^63, one more than a signed 64-bit value can hold, and must be refused,
  // not wrapped. The last row is a complete object followed by further text.
  for (const char* bad :
       {"", "{", "[]", "\"text\"", R"({"name": 1})", R"({"command": "/bin/x"})",
        R"({"command": ["/bin/x", 2]})", R"({"run_as_user": 1.5})", R"({"run_as_user": "7"})",
        R"({"run_as_user": 9223372036854775808})", R"({"name": "a"} x)"}) {
    Result<installedJob> job = decodeJobRecord(bad);
    ASSERT_FALSE(job) << bad;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(job.error().text.rfind("invalid job record: ", 0), 0u) << job.error().text;
  }
}

// Keys the record does not know are ignored whatever they hold; the keys it reads keep their type
// checks, and the error names what the record expected, never the JSON reader's own wording.
TEST(JobRecord, IgnoresWhatUnknownKeysHold) {
  // These members follow the unknown one in the document, so they are read only if the decoder
  // gets past its value intact.
  const std::string known =
      R"("scheduler": "cron", "schedule": "x", "command": ["/x"], "run_as_user": 5)";
  for (const testing::HostileValue& value : testing::hostileValues(kJobRecordLimit)) {
    SCOPED_TRACE(value.name);
    Result<installedJob> job =
        decodeJobRecord(R"({"name": "a", "extra": )" + value.json + ", " + known + "}");
    ASSERT_TRUE(job) << job.error().text;
    EXPECT_EQ(job->Name, "a");
    EXPECT_EQ(job->Command, std::vector<std::string>{"/x"});
    EXPECT_EQ(job->RunAsUser, 5);
    // A record that is itself such a value: an object of unknown keys, or no object at all.
    const Result<installedJob> bare = decodeJobRecord(value.json);
    if (value.json[0] == '{') {
      ASSERT_TRUE(bare) << bare.error().text;
      EXPECT_EQ(bare->Name, "");
    } else {
      ASSERT_FALSE(bare);
      EXPECT_EQ(bare.error().text, "invalid job record: expected an object");
    }
  }
  for (const std::string& number : testing::hugeNumbers()) {
    SCOPED_TRACE(number);
    // Each number is put where a string, a list element and an integer belong. In the list it
    // follows a good word, so one bad element is enough to refuse the whole command.
    for (const auto& [record, error] : {
             std::pair{R"({"name": )" + number + "}", R"("name" must be a string)"},
             std::pair{R"({"command": ["/x", )" + number + "]}",
                       R"("command" must be a list of strings)"},
             std::pair{R"({"run_as_user": )" + number + "}",
                       R"("run_as_user" must be a 64-bit integer)"},
         }) {
      const Result<installedJob> job = decodeJobRecord(record);
      ASSERT_FALSE(job);
      EXPECT_EQ(job.error().text, std::string("invalid job record: ") + error);
    }
  }
}

TEST(JobRecord, IsReadUpToOneMebibyte) {
  testing::TempDir dir;
  const std::string head = R"({"name": "n", "pad": ")";
  const std::string tail = "\"}";
  // The padding is the limit less the head and the tail, so the file is exactly kJobRecordLimit
  // bytes long. The limit itself is still allowed.
  dir.write("job.json",
            head + std::string(kJobRecordLimit - head.size() - tail.size(), 'x') + tail);
  Result<installedJob> job = readJobRecord(dir.path());
  ASSERT_TRUE(job) << job.error().text;
  EXPECT_EQ(job->Name, "n");
  // One byte more is refused, with an error that lacks the prefix of the decoding errors.
  dir.write("job.json",
            head + std::string(kJobRecordLimit - head.size() - tail.size() + 1, 'x') + tail);
  EXPECT_EQ(readJobRecord(dir.path()).error().text, "file exceeds input limit");
}

}  // namespace
}  // namespace tockwell::jobs
