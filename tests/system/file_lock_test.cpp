// The lock files of the job commands: a shared one stays and excludes a plain locker too; one of a
// job is there only while held or waited for, and still exclusive when each holder deletes it on
// the way out. Built for Linux and Windows alike.
#include "system/file_lock.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include "system/system_windows.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tockwell::jobs {
namespace {

namespace fs = std::filesystem;
constexpr FileLock::End kDeleted = FileLock::End::Deleted;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() /
           ("tockwell-lock-" + std::string(info->name()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string lockPath() const { return (dir_ / ".crontab.lock").string(); }
  bool lockFileExists() const { return fs::exists(fs::symlink_status(lockPath())); }

  fs::path dir_;
};

TEST_F(FileLockTest, LockFileGoesWithItsHolder) {
  {
    FileLock lock;
    ASSERT_TRUE(lock.lockFile(lockPath(), kDeleted));
    EXPECT_TRUE(lockFileExists());
    lock.release();
    EXPECT_FALSE(lockFileExists());
    ASSERT_TRUE(lock.lockFile(lockPath(), kDeleted));
  }
  EXPECT_FALSE(lockFileExists());
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(FileLockTest, ASharedLockFileStays) {
  {
    FileLock lock;
    ASSERT_TRUE(lock.lockFile(lockPath()));
  }
  EXPECT_TRUE(lockFileExists());
}

// Whether the file at path is locked by someone: a fresh open of it cannot take the lock at once.
#ifdef _WIN32
bool lockedByAnother(const std::string& path) {
  const HANDLE file = ::CreateFileW(windows::widePath(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED whole{};
  const bool taken = ::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                  MAXDWORD, MAXDWORD, &whole) != 0;
  if (taken) ::UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
  ::CloseHandle(file);
  return !taken;
}
#else
bool lockedByAnother(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return locked;
}
#endif

#ifndef _WIN32
// A process that opens the shared lock file and takes flock the plain way (an earlier release of
// the client, say) locks the very file the client holds, and so each excludes the other.
TEST_F(FileLockTest, APlainLockerOfTheSharedFileIsExcluded) {
  FileLock lock;
  ASSERT_TRUE(lock.lockFile(lockPath()));
  EXPECT_TRUE(lockedByAnother(lockPath()));
  lock.release();
  EXPECT_FALSE(lockedByAnother(lockPath()));
}
#endif

// A waiter granted the lock of the file its holder deleted takes the file at the path instead, so a
// later client waits for it rather than making a new file and holding that at the same time.
TEST_F(FileLockTest, AWaiterOnADeletedFileLocksTheOneAtThePath) {
  FileLock first;
  ASSERT_TRUE(first.lockFile(lockPath(), kDeleted));
  std::promise<bool> secondHolds;
  std::promise<void> secondMayGo;
  std::thread second([&] {
    FileLock lock;
    secondHolds.set_value(lock.lockFile(lockPath(), kDeleted).ok());
    secondMayGo.get_future().wait();
  });
  std::future<bool> held = secondHolds.get_future();
  first.release();
  ASSERT_TRUE(held.get());
  // The file at the path is the one the second holds: a third client waits for it.
  EXPECT_TRUE(lockFileExists());
  EXPECT_TRUE(lockedByAnother(lockPath()));
  secondMayGo.set_value();
  second.join();
  EXPECT_FALSE(lockFileExists());
  FileLock third;
  EXPECT_TRUE(third.lockFile(lockPath(), kDeleted));
}

// Holders that delete the file while others wait on it: a waiter granted the lock of a deleted
// file must not count as a holder beside the one that holds the new file.
TEST_F(FileLockTest, StaysExclusiveWhileHoldersDeleteTheFile) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        FileLock lock;
        if (!lock.lockFile(lockPath(), kDeleted)) {
          ++failures;
          continue;
        }
        if (inside.fetch_add(1) != 0) ++overlaps;
        // Long enough inside for another holder to show, were there one.
        for (int i = 0; i < 100; ++i) std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_FALSE(lockFileExists());
}

}  // namespace
}  // namespace tockwell::jobs
