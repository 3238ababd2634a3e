// The job store's Windows paths and files: drive and share roots, what counts as an absolute
// configuration directory, the default under the local application data, and private, atomic
// writes.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "jobs/job_store.h"
#include "system/directory_lock.h"
#include "system/files.h"
#include "system/system_windows.h"
#include "system/windows_text.h"
#include "temp_folder.h"

namespace tockwell::jobs {
namespace {

// Sets (or, with nothing, removes) a variable of this process for the life of the object.
class ScopedVariable {
 public:
  // Keeps the name pointer without copying the text, so the name must outlive this object; the
  // callers here pass string literals.
  ScopedVariable(const wchar_t* name, const std::optional<std::wstring>& value) : name_(name) {
    wchar_t buffer[32768];
    const DWORD n = ::GetEnvironmentVariableW(name, buffer, 32768);
    // On success the count leaves out the terminator, and a count of 32768 or more would mean the
    // buffer was too small. Zero covers both a missing and an empty variable, so one that was
    // empty before is removed at the end rather than set back to empty.
    if (n > 0 && n < 32768) saved_ = std::wstring(buffer, n);
    ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }
  // A copy would restore the variable a second time, perhaps after later code had changed it.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  // Empty when there was nothing to save; the destructor then passes null, which removes the
  // variable.
  std::optional<std::wstring> saved_;
};

TEST(WindowsJobStore, JoinsWithTheWindowsRules) {
  const struct {
    const char* base;
    const char* tail;
    const char* joined;
  } cases[] = {
      {"C:\\cfg\\", "tockwell/jobs", "C:\\cfg\\tockwell\\jobs"},
      {"C:\\", "nightly", "C:\\nightly"},
      {"C:/Users/u/AppData/Local", "tockwell/jobs", "C:\\Users\\u\\AppData\\Local\\tockwell\\jobs"},
      {"\\\\server\\share\\cfg", "tockwell/jobs", "\\\\server\\share\\cfg\\tockwell\\jobs"},
      {"C:\\a\\.\\b\\..", "c\\", "C:\\a\\c"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.base, c.tail), c.joined) << c.base;
}

// An empty XDG_CONFIG_HOME counts as unset, so the second case falls back to D:\profile.
// "C:relative" depends on the current directory of drive C and "\no-drive" on the current drive,
// so neither is absolute.
TEST(WindowsJobStore, TakesTheJobRootFromAnAbsoluteConfigDirectory) {
  const struct {
    std::optional<std::wstring> xdg;
    std::optional<std::wstring> local;
    const char* root;  // or the error text
    bool ok;
  } cases[] = {
      {std::nullopt, L"C:\\Users\\u\\AppData\\Local",
       "C:\\Users\\u\\AppData\\Local\\tockwell\\jobs", true},
      {L"", L"D:\\profile", "D:\\profile\\tockwell\\jobs", true},
      {L"E:\\cfg\\", L"D:\\profile", "E:\\cfg\\tockwell\\jobs", true},
      {L"\\\\server\\share\\cfg", std::nullopt, "\\\\server\\share\\cfg\\tockwell\\jobs", true},
      {std::nullopt, std::nullopt, "home directory is unknown: LOCALAPPDATA is not set", false},
      {L"relative", std::nullopt, "config directory must be absolute", false},
      {L"C:relative", std::nullopt, "config directory must be absolute", false},
      {L"\\no-drive", std::nullopt, "config directory must be absolute", false},
  };
  for (const auto& c : cases) {
    // Both variables are set before processEnvironment() is called, and restored at the end of
    // each pass so that no case sees another's values.
    const ScopedVariable xdg(L"XDG_CONFIG_HOME", c.xdg);
    const ScopedVariable local(L"LOCALAPPDATA", c.local);
    const Result<std::string> root = jobRoot(processEnvironment());
    // Stops here on a mismatch, since the next line reads either the value or the error according
    // to c.ok.
    ASSERT_EQ(root.ok(), c.ok) << c.root;
    EXPECT_EQ(c.ok ? *root : root.error().text, c.root);
  }
}

class WindowsJobFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::newTempPath("tockwell-jobs-"); }
  void TearDown() override {
    // Each name is tried as a file and as a directory, and the call that doesn't apply just fails.
    // "nested\deeper" comes before "nested" because RemoveDirectoryW takes only empty directories.
    for (const char* name : {"url", "url.new", "nested\\deeper", "nested"}) {
      ::DeleteFileW(windows::widePath(dir_ + "\\" + name).c_str());
      ::RemoveDirectoryW(windows::widePath(dir_ + "\\" + name).c_str());
    }
    ::RemoveDirectoryW(windows::widePath(dir_).c_str());
  }
  // UTF-8 path that SetUp only names; the test's first makeDirectories call creates it along with
  // the nested ones.
  std::string dir_;
};

TEST_F(WindowsJobFileTest, WritesPrivateFilesAtomically) {
  ASSERT_TRUE(makeDirectories(dir_ + "\\nested\\deeper", 0700));
  const DWORD attributes =
      ::GetFileAttributesW(windows::widePath(dir_ + "\\nested\\deeper").c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without this check a missing path would pass as
  // a directory.
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_TRUE(makeDirectories(dir_, 0700));  // an existing directory is fine

  const std::string path = dir_ + "\\url";
  DirectoryLock lock;
  ASSERT_TRUE(lock.acquire(dir_));
  ASSERT_TRUE(lock.replaceFile("url", "https://example.com/v1/ping/k/one\n", 0600));
  // The second write meets an existing "url", so it covers replacement as well as creation.
  ASSERT_TRUE(lock.replaceFile("url", "https://example.com/v1/ping/k/two\n", 0600));
  // Replaced whole, and private to the client's own check.
  const auto read = readPrivateFile(path, 4096);
  ASSERT_TRUE(read.ok()) << read.error().text;
  EXPECT_EQ(*read, "https://example.com/v1/ping/k/two\n");
  EXPECT_EQ(::GetFileAttributesW(windows::widePath(path + ".new").c_str()),
            INVALID_FILE_ATTRIBUTES);

  // A left-over temporary file makes the write fail and stays, as does the file.
  const HANDLE leftOver = ::CreateFileW(windows::widePath(path + ".new").c_str(), GENERIC_WRITE, 0,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CREATE_NEW succeeds only if the name was free. The handle shares nothing, so it is closed
  // before the write; otherwise a sharing violation could be the cause of the refusal.
  ASSERT_NE(leftOver, INVALID_HANDLE_VALUE);
  ::CloseHandle(leftOver);
  const Status refused = lock.replaceFile("url", "https://example.com/v1/ping/k/three\n", 0600);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Exists);
  EXPECT_EQ(*readPrivateFile(path, 4096), "https://example.com/v1/ping/k/two\n");
  EXPECT_NE(::GetFileAttributesW(windows::widePath(path + ".new").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsJobStore, FindsItsOwnExecutable) {
  const Result<std::string> path = runningExecutable();
  ASSERT_TRUE(path.ok()) << path.error().text;
  EXPECT_NE(path->find(":\\"), std::string::npos) << *path;
  // Tied to the name of the test binary: renaming that target means changing this text too.
  EXPECT_TRUE(path->ends_with("windows_unit_tests.exe")) << *path;
}

}  // namespace
}  // namespace tockwell::jobs
