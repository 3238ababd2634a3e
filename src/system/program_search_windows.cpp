/*
 * Resolves a command word to an existing file by trying names with the PATHEXT extensions.
 * findExecutable splits both lists with splitList, then hands either the word itself or the word
 * joined to one PATH directory at a time to withExtension, which asks isFile. The first hit wins,
 * so directory order comes before extension order.
 */
#include <algorithm>
#include <optional>

#include "system/program_search.h"
#include "system/system_windows.h"
#include "system/windows_text.h"
#include "text/ascii.h"

namespace tockwell {
namespace {

using windows::lookupIgnoringCase;
using windows::toUtf16;

std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> parts;
  std::size_t begin = 0;
  // The bound includes the size so that the last part is taken too: for ".COM;.EXE" begin goes 0,
  // 5, 10.
  while (begin <= list.size()) {
    const std::size_t end = std::min(list.find(';', begin), list.size());
    std::string part = list.substr(begin, end - begin);
    // A PATH entry may be quoted because it holds a semicolon or spaces.
    part.erase(std::remove(part.begin(), part.end(), '"'), part.end());
    // Empty parts are dropped, which findExecutable relies on when it calls back() on a directory.
    if (!part.empty()) parts.push_back(std::move(part));
    begin = end + 1;
  }
  return parts;
}

bool isFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(reinterpret_cast<LPCWSTR>(toUtf16(path).c_str()));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::string> withExtension(const std::string& path,
                                         const std::vector<std::string>& extensions) {
  // Stopping at separators and colons keeps a dot in a directory name from counting: "a.b\tool"
  // has no extension.
  const std::size_t dot = path.find_last_of(".\\/:");
  const bool listed = dot != std::string::npos && path[dot] == '.' &&
                      std::any_of(extensions.begin(), extensions.end(), [&](const std::string& e) {
                        return ascii::equalIgnoringCase(path.substr(dot), e);
                      });
  // A listed name that does not exist still goes through the loop, so "x.exe" may yet be found as
  // "x.exe.COM".
  if (listed && isFile(path)) return path;
  for (const std::string& extension : extensions) {
    if (isFile(path + extension)) return path + extension;
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> findExecutable(const std::string& word, const EnvList& env) {
  const std::vector<std::string> extensions =
      splitList(lookupIgnoringCase(env, "PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"));
  const bool located =
      word.find_first_of("/\\") != std::string::npos || (word.size() >= 2 && word[1] == ':');
  if (located) {
    if (std::optional<std::string> found = withExtension(word, extensions)) return *found;
    return Error{"the system cannot find the file specified"};
  }
  for (const std::string& dir : splitList(lookupIgnoringCase(env, "PATH").value_or(""))) {
    const char last = dir.back();
    std::string base = dir;
    if (last != '\\' && last != '/') base += '\\';
    base += word;
    if (std::optional<std::string> found = withExtension(base, extensions)) return *found;
  }
  return Error{"executable file not found in %PATH%"};
}

}  // namespace tockwell
