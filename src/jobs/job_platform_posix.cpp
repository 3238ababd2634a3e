#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "jobs/job_platform.h"
#include "jobs/job_store.h"
#include "system/files.h"

namespace tockwell::jobs {

Result<EntryKind> entryKind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return EntryKind::Missing;
    return systemError("lstat", path, errno);
  }
  return S_ISDIR(st.st_mode) ? EntryKind::Directory : EntryKind::Other;
}

Result<std::vector<std::string>> directoryEntries(const std::string& dir) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return systemError("open", dir, errno);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(stream);
  if (error != 0) return systemError("readdir", dir, error);
  return names;
}

Status makeDirectories(const std::string& path, mode_t mode) {
  // Create from the top down so every missing element, not just the last, gets the bits.
  std::size_t end = 1;
  while (end <= path.size()) {
    end = path.find('/', end);
    if (end == std::string::npos) end = path.size();
    const std::string prefix = path.substr(0, end);
    if (::mkdir(prefix.c_str(), mode) != 0) {
      const int error = errno;
      struct stat st {};
      if (error != EEXIST && (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        return systemError("mkdir", prefix, error);
      }
    }
    ++end;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return systemError("stat", path, errno);
  if (!S_ISDIR(st.st_mode)) return systemError("mkdir", path, ENOTDIR);
  return {};
}

Status writeNewFile(const std::string& path, std::string_view data, mode_t mode) {
  // O_EXCL makes a second writer (or a left-over file, or a link planted under the name) fail
  // instead of mixing contents or writing elsewhere.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return systemError("open", path, errno);
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return systemError("write", path, error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return systemError("close", path, error);
  }
  return {};
}

Status replaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return systemError("rename", from + " " + to, errno);
  return {};
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return systemError("remove", path, errno);
  return {};
}

Status removeDirectory(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return systemError("remove", path, errno);
  return {};
}

Result<std::string> defaultConfigBase(const EnvList& env) {
  const std::optional<std::string> home = lookupEnv(env, "HOME");
  if (!home || home->empty()) return Error{"home directory is unknown: HOME is not set"};
  return joinPath(*home, ".config");
}

Status schedulerAvailable(std::string_view /*scheduler*/) {
  return {};
}

Result<std::string> clientExecutable() {
  std::string buffer(4096, '\0');
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return systemError("readlink", "/proc/self/exe", errno);
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tockwell::jobs
