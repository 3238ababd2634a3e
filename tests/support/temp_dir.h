// A private temporary directory, removed with everything in it when the object goes.
#pragma once

#include <string>

namespace tockwell::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file with the given content and permission bits; returns its path.
  std::string write(const std::string& name, const std::string& content, int mode = 0600) const;

 private:
  std::string path_;
};

std::string readFile(const std::string& path);

}  // namespace tockwell::testing
