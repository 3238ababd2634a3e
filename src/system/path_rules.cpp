/*
 * Measures the drive or share prefix of a Windows path and answers the other questions from that
 * length. windowsVolumeLength returns 0 for no prefix, 2 for a drive and more than 2 for a share,
 * and the other functions build on that result. POSIX paths skip the step.
 */
#include "system/path_rules.h"

namespace tockwell {
namespace {

bool isSeparator(char c, PathStyle style) {
  return c == '/' || (style == PathStyle::Windows && c == '\\');
}

}  // namespace

std::size_t windowsVolumeLength(std::string_view path) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (path.size() >= 2 && path[1] == ':' && letter(path[0])) return 2;
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (path.size() < 3 || !separator(path[0]) || !separator(path[1]) || separator(path[2])) return 0;
  // Two elements after the leading pair: the server and the share.
  std::size_t at = 2;
  for (int element = 0; element < 2; ++element) {
    while (at < path.size() && !separator(path[at])) ++at;
    // Only the separator between server and share is stepped over: for "\\srv\share\x", at goes
    // from 2 to 5, then 6, and ends at 11.
    if (element == 0 && at < path.size()) ++at;
  }
  return at;
}

std::string finalPathElement(std::string_view path, PathStyle style) {
  if (style == PathStyle::Windows) path.remove_prefix(windowsVolumeLength(path));
  if (path.empty()) return ".";
  std::size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1], style)) --end;
  if (end == 0) return style == PathStyle::Windows ? "\\" : "/";
  std::size_t begin = end;
  while (begin > 0 && !isSeparator(path[begin - 1], style)) --begin;
  return std::string(path.substr(begin, end - begin));
}

bool isAbsolutePath(std::string_view path, PathStyle style) {
  if (style == PathStyle::Posix) return !path.empty() && path[0] == '/';
  const std::size_t volume = windowsVolumeLength(path);
  // A share measures at least 3, its third character being no separator, so 2 can only be a drive.
  if (volume == 2) return path.size() > 2 && isSeparator(path[2], style);
  return volume > 2;
}

bool isSharePath(std::string_view path) {
  return windowsVolumeLength(path) > 2;
}

}  // namespace tockwell
