/*
 * Pins how the words of an install command become a job record, which schedules and Kubernetes
 * labels are accepted, and how the ping URL is read from standard input or a private file. Builder
 * functions put together complete option lists, so a table row states just the words that differ.
 * Results are flattened to one string, which lets accepted and refused inputs share a comparison
 * and ties each refusal to its exact message. The URL tests work on a real pipe and on real files
 * with chosen modes, because the type and permissions of the source decide the outcome as much as
 * its text.
 */
#include "jobs/install_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tockwell::jobs {
namespace {

using Words = std::vector<std::string>;
const std::string kURL = "https://hc.example.com/v1/ping/key/slug";

// Order is kept, and the tests rely on it: a later option overrides an earlier one, and words
// joined after a finished install land behind its "--" and so become job arguments.
Words join(std::initializer_list<Words> parts) {
  Words all;
  for (const Words& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A complete cron install with extra option words before the separator.
Words cron(const Words& extra = {}) {
  // The extra words follow the defaults, so repeating an option replaces its value: with
  // {"--name", "A_b-1"} the parser meets "nightly" first and keeps "A_b-1".
  return join(
      {{"--name", "nightly", "--scheduler", "cron", "--schedule", "0 2 * * *", "--url-stdin"},
       extra,
       {"--", "/usr/local/bin/my-job"}});
}

// As with cron(), extra options override the defaults. The context "cluster a" holds a space on
// purpose: a context may contain one, while an image reference with a space is refused.
Words kubernetes(const Words& extra = {}) {
  return join(
      {{"--name", "nightly", "--scheduler", "kubernetes", "--schedule", "0 2 * * *", "--url-stdin",
        "--context", "cluster a", "--namespace", "jobs", "--image", "registry.example.com/my-job:1",
        "--client-image", "registry.example.com/cli@sha256:00"},
       extra,
       {"--", "/app/my-job"}});
}

// Turns success into "ok", so that one table can hold accepted and refused inputs side by side.
std::string parseError(const Words& args) {
  Result<JobInstall> parsed = parseJobInstall(args);
  return parsed ? std::string("ok") : parsed.error().text;
}

// Many rows break several rules at once, and the expected message fixes which check comes first.
// The words "--scheduler nope -- x" lack a name, name an unknown scheduler and give a relative
// command, yet the name is what gets reported. Reordering the checks in the parser therefore fails
// rows here.
TEST(ParseJobInstall, RefusesWithTheFirstFailedCheck) {
  const std::string k8sName = "kubernetes job name must use at most 43 lowercase DNS characters";
  // One message covers an option that is empty as well as one whose value is malformed, such as
  // the namespace "-jobs".
  const std::string k8sRequired =
      "kubernetes requires --context, --namespace, --image, and --client-image";
  const std::string k8sOnly = "kubernetes options require --scheduler kubernetes";
  // The whole message for a number that parses but is not positive, such as 0 or -5. For text that
  // does not parse it is the beginning, followed by the quoted value and the reason.
  // 9223372036854775808 is one more than a signed 64-bit integer can hold, hence "value out of
  // range".
  const std::string badUser = "--run-as-user must be a positive numeric user ID";
  struct Case {
    Words args;
    std::string error;
  };
  // The argument with an embedded NUL is built with an explicit length of 3; from the bare literal
  // the string would end after "a" and the row would test a valid argument.
  const Case cases[] = {
      // The separator is looked for first, whatever the option words hold.
      {{}, "use -- before a command"},
      {{"--bogus", "x"}, "use -- before a command"},
      {{"--bogus", "--"}, "use -- before a command"},
      // Option grammar.
      {{"--name=nightly", "--", "/x"}, "unknown option \"--name=nightly\""},
      {{"-h", "--", "/x"}, "unknown option \"-h\""},
      {{"positional", "--", "/x"}, "unknown option \"positional\""},
      {{"a\"b\\c\td\x01\xff", "--", "/x"}, "unknown option \"a\\\"b\\\\c\\td\\x01\\xff\""},
      {{"--name", "--", "/x"}, "--name needs a value"},
      {{"--url-stdin", "--url-file", "--", "/x"}, "--url-file needs a value"},
      {{"--url-stdin", "--url-stdin", "--", "/x"}, "choose exactly one URL source"},
      {{"--url-stdin", "--url-file", "f", "--", "/x"}, "choose exactly one URL source"},
      {{"--url-file", "f", "--url-stdin", "--", "/x"}, "choose exactly one URL source"},
      {{"--url-file", "f", "--url-file", "g", "--", "/x"}, "choose exactly one URL source"},
      // A value that looks like an option is still a value.
      {cron({"--name", "--scheduler"}), "name must use letters, digits, underscore or dash"},
      // --run-as-user is judged while walking, before every record check.
      {{"--run-as-user", "0", "--", "/x"}, badUser},
      {{"--run-as-user", "-5", "--", "/x"}, badUser},
      {{"--run-as-user", "abc", "--", "/x"}, badUser + ": parsing \"abc\": invalid syntax"},
      {{"--run-as-user", "", "--", "/x"}, badUser + ": parsing \"\": invalid syntax"},
      {{"--run-as-user", "1.5", "--", "/x"}, badUser + ": parsing \"1.5\": invalid syntax"},
      {{"--run-as-user", "9223372036854775808", "--", "/x"},
       badUser + ": parsing \"9223372036854775808\": value out of range"},
      // Record checks, in order.
      {{"--scheduler", "nope", "--", "x"}, "name must use letters, digits, underscore or dash"},
      {{"--name", "a.b", "--scheduler", "cron", "--", "/x"},
       "name must use letters, digits, underscore or dash"},
      {{"--name", "n", "--scheduler", "Cron", "--", "/x"},
       "scheduler must be cron, systemd, or kubernetes"},
      {{"--name", "n", "--scheduler", "cron", "--schedule", "bad", "--", "/x"},
       "choose --url-stdin or --url-file"},
      {{"--name", "n", "--scheduler", "cron", "--url-stdin", "--", "/x"}, "invalid schedule"},
      {join({cron(), {""}}), "command contains an empty or invalid argument"},
      {join({cron(), {"a\nb"}}), "command contains an empty or invalid argument"},
      {join({cron(), {"a\rb"}}), "command contains an empty or invalid argument"},
      {join({cron(), {std::string("a\0b", 3)}}), "command contains an empty or invalid argument"},
      {{"--name", "n", "--scheduler", "cron", "--schedule", "* * * * *", "--url-stdin", "--",
        "my-job"},
       "use an absolute path to the job executable"},
      // Kubernetes names and options.
      {kubernetes({"--name", std::string(44, 'a')}), k8sName},
      {kubernetes({"--name", "Nightly"}), k8sName},
      {kubernetes({"--name", "night_ly"}), k8sName},
      {kubernetes({"--name", "nightly-"}), k8sName},
      {kubernetes({"--context", ""}), k8sRequired},
      {kubernetes({"--context", "a\nb"}), k8sRequired},
      {kubernetes({"--namespace", "Jobs"}), k8sRequired},
      {kubernetes({"--namespace", "-jobs"}), k8sRequired},
      {kubernetes({"--image", "registry.example.com/my job"}), k8sRequired},
      {kubernetes({"--client-image", "a\tb"}), k8sRequired},
      {kubernetes({"--pull-secret", "Secret"}), "invalid Kubernetes image pull Secret name"},
      {kubernetes({"--timezone", "Europe/Paris\n"}), "invalid timezone"},
      {kubernetes({"--pod-security", "Baseline"}),
       "--pod-security must be \"restricted\" or \"baseline\""},
      {kubernetes({"--pod-security", "baseline", "--run-as-user", "1000"}),
       "--run-as-user applies only to --pod-security restricted"},
      {cron({"--timezone", "UTC"}), k8sOnly},
      {cron({"--run-as-user", "1000"}), k8sOnly},
      {cron({"--pull-secret", "s"}), k8sOnly},
      // An empty value counts as absent.
      {cron({"--timezone", "", "--context", ""}), "ok"},
      {cron({"--name", std::string(64, 'N')}), "ok"},
      {cron({"--name", "A_b-1"}), "ok"},
      {kubernetes({"--name", std::string(43, 'a')}), "ok"},
      {kubernetes({"--run-as-user", "+1000"}), "ok"},
  };
  for (const Case& c : cases) {
    // Brackets around each word keep empty words and embedded spaces visible in a failure message.
    std::string shown;
    for (const std::string& w : c.args) shown += "[" + w + "]";
    EXPECT_EQ(parseError(c.args), c.error) << shown;
  }
}

TEST(ParseJobInstall, FillsTheRecord) {
  // The first "--" ends the options. Everything after the executable stays an argument of the job,
  // even "--name" and a second "--", and "$HOME" is kept unexpanded.
  Result<JobInstall> parsed = parseJobInstall(
      join({cron({"--schedule", "*/5 * * * *"}), {"--name", "it's", "$HOME", "--"}}));
  ASSERT_TRUE(parsed) << parsed.error().text;
  EXPECT_TRUE(std::holds_alternative<URLFromStandardInput>(parsed->urlSource));
  EXPECT_EQ(parsed->job.Name, "nightly");
  EXPECT_EQ(parsed->job.Scheduler, "cron");
  EXPECT_EQ(parsed->job.Schedule, "*/5 * * * *");  // the last value wins
  EXPECT_EQ(parsed->job.Command, (Words{"/usr/local/bin/my-job", "--name", "it's", "$HOME", "--"}));
  EXPECT_EQ(parsed->job.Timezone, "");  // no defaults outside Kubernetes
  EXPECT_EQ(parsed->job.PodSecurity, "");

  // The path "stdin" has no special meaning: it must come back as a file name, not as the standard
  // input source.
  parsed = parseJobInstall({"--url-file", "stdin", "--scheduler", "systemd", "--name", "n",
                            "--schedule", "daily", "--", "/x"});
  ASSERT_TRUE(parsed) << parsed.error().text;
  // This has to be an ASSERT, since std::get on the next line throws if the variant holds the
  // other source.
  ASSERT_TRUE(std::holds_alternative<URLFromFile>(parsed->urlSource));
  EXPECT_EQ(std::get<URLFromFile>(parsed->urlSource).path, "stdin");

  // An empty timezone counts as absent and so gets the Kubernetes default, and the plus sign is
  // accepted as part of the number.
  parsed = parseJobInstall(kubernetes({"--timezone", "", "--run-as-user", "+1000"}));
  ASSERT_TRUE(parsed) << parsed.error().text;
  EXPECT_EQ(parsed->job.Context, "cluster a");
  EXPECT_EQ(parsed->job.Timezone, "UTC");
  EXPECT_EQ(parsed->job.PodSecurity, "restricted");
  EXPECT_EQ(parsed->job.RunAsUser, 1000);
}

TEST(ValidSchedule, PerScheduler) {
  struct Case {
    const char* scheduler;
    std::string schedule;
    bool valid;
  };
  // Cron and Kubernetes schedules need five numeric fields, separated by spaces or tabs. For
  // systemd any text passes unless it is empty or holds a carriage return or NUL, as the last rows
  // show. The length 6 keeps the NUL after the five letters of "daily".
  const Case cases[] = {
      {"cron", "0 2 * * *", true},
      {"cron", "*/15 0-6,22 1-31/2 * 1-5", true},
      {"kubernetes", "  0\t2 *  * *  ", true},
      {"cron", "0 2 * * MON", false},
      {"cron", "0 0 2 * * *", false},
      {"cron", "0 2 * *", false},
      {"cron", "@daily", false},
      {"cron", "0 2 ? * *", false},
      {"cron", "", false},
      {"cron", "0 2 * * *\n", false},
      {"systemd", "*-*-* 02:00:00", true},
      {"systemd", "whatever systemd judges", true},
      {"systemd", "", false},
      {"systemd", "daily\r", false},
      {"systemd", std::string("daily\0", 6), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validSchedule(c.scheduler, c.schedule), c.valid)
        << c.scheduler << " [" << c.schedule << "]";
  }
}

// The length limit lies between the 63 characters accepted here and the 64 refused. Job names have
// a tighter limit of 43.
TEST(ValidKubernetesLabel, Rule) {
  for (const std::string& good :
       std::vector<std::string>{"a", "jobs", "a-1", "0", std::string(63, 'x')}) {
    EXPECT_TRUE(validKubernetesLabel(good)) << good;
  }
  for (const std::string& bad :
       std::vector<std::string>{"", "-a", "a-", "A", "a_b", "a.b", std::string(64, 'x')}) {
    EXPECT_FALSE(validKubernetesLabel(bad)) << bad;
  }
}

// Standard input as a pipe that already holds text and is closed for writing.
class StdinPipe {
 public:
  // The text is written before anyone reads, so it must fit in the pipe's buffer or the
  // constructor would block forever. Closing the write end afterwards lets the reader reach end of
  // file.
  explicit StdinPipe(const std::string& text) {
    if (::pipe(fds_) != 0) throw std::runtime_error("pipe");
    // A short write throws, so a test cannot go on with truncated input.
    if (::write(fds_[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("write");
    ::close(fds_[1]);
  }
  ~StdinPipe() { ::close(fds_[0]); }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2];
};

// The length counts the whole URL. The fixed part takes 35 bytes, so 4095 yields a slug of 4060
// letters. A length below 35 would wrap around in the unsigned subtraction.
std::string urlOfLength(std::size_t length) {
  std::string url = "https://hc.example.com/v1/ping/key/";
  url += std::string(length - url.size(), 's');
  return url;
}

// The "url:" prefix keeps a URL that was read distinct from an error message.
std::string readFromStdin(const std::string& text) {
  StdinPipe in(text);
  Result<std::string> url = readJobURL(URLFromStandardInput{}, in.fd());
  return url ? "url:" + *url : url.error().text;
}

TEST(ReadJobURL, FromStandardInput) {
  EXPECT_EQ(readFromStdin(kURL + "\n"), "url:" + kURL);
  // Surrounding white space is dropped at both ends, including the Unicode line separator U+2028,
  // here as its three UTF-8 bytes.
  EXPECT_EQ(readFromStdin(" \t" + kURL + "\r\n\xe2\x80\xa8"), "url:" + kURL);
  EXPECT_EQ(readFromStdin(urlOfLength(4095)), "url:" + urlOfLength(4095));
  // Padding may fill the 4096 bytes as long as the URL itself fits.
  EXPECT_EQ(readFromStdin(urlOfLength(4000) + std::string(96, '\n')), "url:" + urlOfLength(4000));
  // A 4096-byte URL could be stored, but its runs could never read it back with the newline.
  EXPECT_EQ(readFromStdin(urlOfLength(4096)), "URL is too long");
  EXPECT_EQ(readFromStdin(urlOfLength(4096) + "\n"), "URL is too long");
  // Length is judged before form: this text is no URL at all, yet the message is about its size.
  EXPECT_EQ(readFromStdin(std::string(10000, 'x')), "URL is too long");
  // The empty text, a lone newline, a query, a fragment, plain http to this host and a path
  // without its last part all get the same answer.
  for (const std::string& bad :
       std::vector<std::string>{std::string(), std::string("\n"), kURL + "?q=1", kURL + "#f",
                                std::string("http://hc.example.com/v1/ping/k/s"),
                                std::string("https://hc.example.com/v1/ping/k")}) {
    EXPECT_EQ(readFromStdin(bad), "invalid ping URL") << bad;
  }
}

TEST(ReadJobURL, FromAPrivateFile) {
  testing::TempDir dir;
  const std::string good = dir.write("url", kURL + "\n", 0600);
  dir.write("readonly", kURL, 0400);
  // Group read permission alone is enough for a refusal.
  dir.write("shared", kURL, 0640);
  // One byte over the 4096 that may be read, so the file limit is reported. The next file has
  // exactly 4096 bytes: it passes that limit and fails on the URL length instead.
  dir.write("large", std::string(4097, 'x'), 0600);
  dir.write("full", urlOfLength(4096), 0600);
  // The target is the acceptable file, so a refusal can come only from the link itself.
  std::filesystem::create_symlink(good, dir / "link");
  std::filesystem::create_directory(dir / "dir");
  ::chmod((dir / "dir").c_str(), 0700);
  // Mode 0600 makes the FIFO as private as a good file, which leaves its type as the reason for
  // refusal. Opening it for reading in the ordinary way would wait for a writer that never comes.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

  const auto read = [&](const std::string& path) {
    Result<std::string> url = readJobURL(URLFromFile{path});
    return url ? "url:" + *url : url.error().text;
  };
  EXPECT_EQ(read(good), "url:" + kURL);
  EXPECT_EQ(read(dir / "readonly"), "url:" + kURL);
  const std::string notPrivate = "URL source must be a private regular file";
  EXPECT_EQ(read(dir / "shared"), notPrivate);
  EXPECT_EQ(read(dir / "link"), notPrivate);
  EXPECT_EQ(read(dir / "dir"), notPrivate);
  EXPECT_EQ(read(dir / "fifo"), notPrivate);  // refused without blocking
  EXPECT_EQ(read(dir / "large"), "file exceeds input limit");
  EXPECT_EQ(read(dir / "full"), "URL is too long");
  EXPECT_EQ(read(dir / "missing"), "lstat " + dir / "missing" + ": no such file or directory");

  // A relative path is taken from the working directory.
  const auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so it is put back before the temporary
  // directory goes away. The check in between is an EXPECT, because a failed ASSERT would return
  // without restoring it.
  std::filesystem::current_path(dir.path());
  EXPECT_EQ(read("url"), "url:" + kURL);
  std::filesystem::current_path(cwd);
}

}  // namespace
}  // namespace tockwell::jobs
