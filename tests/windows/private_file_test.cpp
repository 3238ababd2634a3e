// The private-file check on Windows: type and access list, read through one handle.
#include <windows.h>
// sddl.h needs the types of windows.h first.
#include <gtest/gtest.h>
#include <sddl.h>

#include <string>

#include "system/files.h"
#include "system/windows_text.h"
#include "temp_folder.h"

namespace tockwell {
namespace {

// Gives each test its own folder. file() records what it creates in made_, and TearDown deletes
// those files first because the folder must be empty to be removed.
class PrivateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::newTempPath("tockwell-private-");
    ASSERT_TRUE(::CreateDirectoryW(wide(dir_).c_str(), nullptr));
  }
  void TearDown() override {
    for (const std::string& path : made_) ::DeleteFileW(wide(path).c_str());
    ::RemoveDirectoryW(wide(dir_).c_str());
  }

  static std::wstring wide(const std::string& text) {
    // char16_t and wchar_t are distinct types of 16 bits on Windows, so the units are copied one
    // by one.
    const std::u16string utf16 = windows::toUtf16(text);
    return {utf16.begin(), utf16.end()};
  }

  // A file with the given content whose access list is the SDDL text.
  std::string file(const std::string& name, const std::string& content, const wchar_t* sddl) {
    const std::string path = dir_ + "\\" + name;
    // Allocated by the conversion and released with LocalFree once the file exists.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // The access list is applied at creation. CREATE_NEW matters because an existing file would
    // keep its own list, so names must differ within a test. Sharing is 0, so the handle has to be
    // closed before the file is read.
    HANDLE handle = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ::LocalFree(descriptor);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(handle, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    ::CloseHandle(handle);
    made_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> made_;
};

// Wine keeps an access list only as far as Unix permission bits can hold it: a grant of writing
// alone to everyone is lost there.
bool underWine() {
  // Wine's ntdll exports this function and the Windows one does not.
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_F(PrivateFileTest, AcceptsOnlyFilesThatNobodyElseMayReadOrChange) {
  using enum PrivateFileFailure;
  const struct {
    const char* name;
    // D:P is an access list that inherits nothing from the folder, so only the entries written
    // here count. A allows; FA, FR and FW are full, read and write access; OW is the owner and WD
    // everyone.
    const wchar_t* sddl;
    bool accepted;
    // Rows that leave this out run everywhere; only everyone-writes is skipped under Wine.
    bool wineKeepsIt = true;
  } cases[] = {
      {"owner-only", L"D:P(A;;FA;;;OW)", true},
      {"owner-read-only", L"D:P(A;;FR;;;OW)", true},
      {"everyone-reads", L"D:P(A;;FA;;;OW)(A;;FR;;;WD)", false},
      {"everyone-writes", L"D:P(A;;FA;;;OW)(A;;FW;;;WD)", false, false},
  };
  for (const auto& c : cases) {
    if (!c.wineKeepsIt && underWine()) continue;
    const std::string path = file(c.name, "https://example.com/v1/ping/k/s\n", c.sddl);
    const auto read = readPrivateFile(path, 4096);
    EXPECT_EQ(read.ok(), c.accepted) << c.name;
    if (read.ok()) {
      EXPECT_EQ(*read, "https://example.com/v1/ping/k/s\n");
    } else {
      // The kind matters: a file that merely failed to open would also be refused.
      EXPECT_EQ(read.error().kind, NotPrivate) << c.name;
    }
  }
}

TEST_F(PrivateFileTest, RefusesWhatIsNotARegularFileAndBoundsTheRead) {
  using enum PrivateFileFailure;
  const auto missing = readPrivateFile(dir_ + "\\missing", 4096);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, Missing);
  const auto directory = readPrivateFile(dir_, 4096);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().kind, NotPrivate);

  // The limit is inclusive: 4096 bytes pass, while 4097 give Unreadable instead of a shortened
  // text. Both files are owner-only, so size alone decides.
  const std::string exact = file("exact", std::string(4096, 'x'), L"D:P(A;;FA;;;OW)");
  EXPECT_EQ(readPrivateFile(exact, 4096)->size(), 4096u);
  const std::string large = file("large", std::string(4097, 'x'), L"D:P(A;;FA;;;OW)");
  const auto tooLarge = readPrivateFile(large, 4096);
  ASSERT_FALSE(tooLarge.ok());
  EXPECT_EQ(tooLarge.error().kind, Unreadable);
}

}  // namespace
}  // namespace tockwell
