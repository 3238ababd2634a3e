// Path rules that differ between platforms. Both sets are built everywhere, so that each is tested
// on every build machine; kNativePathStyle picks the one of the platform built for.
#pragma once

#include <string>
#include <string_view>

namespace tockwell {

enum class PathStyle {
  Posix,    // "/" separates elements
  Windows,  // "/" and "\" separate; a drive ("C:") or a share ("\\server\share") comes first
};

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;
#endif

// The text after the last separator, trailing separators ignored; "." when nothing is left (an
// empty path, or on Windows a bare drive or share), and one separator for a path made only of
// separators. A drive or share prefix is never part of the element.
std::string finalPathElement(std::string_view path, PathStyle style = kNativePathStyle);

// Whether the path names its place without a current directory: POSIX, a leading "/"; Windows, a
// drive followed by a separator ("C:\x", not "C:x" or "\x"), or a share ("\\server\share").
bool isAbsolutePath(std::string_view path, PathStyle style = kNativePathStyle);

// The length of a leading Windows drive ("C:") or share ("\\server\share") prefix, 0 without one.
std::size_t windowsVolumeLength(std::string_view path);

// Whether the path begins with a Windows share ("\\server\share", with either separator).
bool isSharePath(std::string_view path);

}  // namespace tockwell
