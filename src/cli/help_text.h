// The texts the dispatcher prints itself.
#pragma once

#include <string_view>

namespace tockwell::cli {

std::string_view generalHelp();
std::string_view runHelp();
inline constexpr std::string_view kShortRunUsage =
    "Usage: tockwell run [--protocol=native|cronitor] -- <command> [args...]\n"
    "Run 'tockwell help' for instructions.\n";

}  // namespace tockwell::cli
