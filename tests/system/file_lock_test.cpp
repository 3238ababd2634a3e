// The lock files of the job commands: a shared one stays and excludes a plain locker too; one of a
// job is there only while held or waited for, and still exclusive when each holder deletes it on
// the way out. Built for Linux and Windows alike.
#include "system/file_lock.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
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

#ifndef _WIN32
// A process that opens the shared lock file and takes flock the plain way (an earlier release of
// the client, say) holds the very file the client waits for.
TEST_F(FileLockTest, APlainLockerOfTheSharedFileIsExcluded) {
  {
    FileLock lock;
    ASSERT_TRUE(lock.lockFile(lockPath()));
  }
  const int plain = ::open(lockPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(plain, 0);
  ASSERT_EQ(::flock(plain, LOCK_EX), 0);
  std::atomic<bool> holds{false};
  std::thread waiter([&] {
    FileLock lock;
    if (lock.lockFile(lockPath())) holds = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(holds.load());
  ::close(plain);
  waiter.join();
  EXPECT_TRUE(holds.load());
}
#endif

// Polls until flag is set, for at most five seconds.
bool becomes(const std::atomic<bool>& flag) {
  for (int i = 0; i < 500 && !flag.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return flag.load();
}

// A waiter granted the lock of the file its holder deleted takes the file at the path instead, so a
// later client waits for it rather than making a new file and holding that at the same time.
TEST_F(FileLockTest, AWaiterOnADeletedFileLocksTheOneAtThePath) {
  FileLock first;
  ASSERT_TRUE(first.lockFile(lockPath(), kDeleted));
  std::atomic<bool> secondHolds{false};
  std::atomic<bool> secondMayGo{false};
  std::thread second([&] {
    FileLock lock;
    if (!lock.lockFile(lockPath(), kDeleted)) return;
    secondHolds = true;
    becomes(secondMayGo);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(secondHolds.load());

  first.release();
  ASSERT_TRUE(becomes(secondHolds));
  EXPECT_TRUE(lockFileExists());
  std::atomic<bool> thirdHolds{false};
  std::thread third([&] {
    FileLock lock;
    if (lock.lockFile(lockPath(), kDeleted)) thirdHolds = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(thirdHolds.load());

  secondMayGo = true;
  second.join();
  EXPECT_TRUE(becomes(thirdHolds));
  third.join();
  EXPECT_FALSE(lockFileExists());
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
        std::this_thread::sleep_for(std::chrono::microseconds(500));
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
