/*
 * Picks, at compile time, the released executable's asset names, its leading bytes and the
 * matching error text, so code that compares a download with kExecutableMagic needs no platform
 * branch.
 */
#pragma once

// Per-platform facts about the released executable.

#include <string_view>

namespace vt::updater {

#ifdef _WIN32
inline constexpr std::string_view kExecutableAssetName = "vantorell.exe";
inline constexpr std::string_view kChecksumAssetName = "vantorell.exe.sha256";
inline constexpr std::string_view kExecutableMagic = "MZ";
inline constexpr std::string_view kBadMagicMessage =
    "下载内容不是有效的 Windows 可执行文件（缺少 MZ 文件头）";
#else
inline constexpr std::string_view kExecutableAssetName = "vantorell-linux-amd64";
inline constexpr std::string_view kChecksumAssetName = "vantorell-linux-amd64.sha256";
// Two literals, because E is a hex digit and would otherwise be read as part of the \x7f escape.
inline constexpr std::string_view kExecutableMagic = "\x7f" "ELF";
inline constexpr std::string_view kBadMagicMessage =
    "下载内容不是有效的 Linux 可执行文件（缺少 ELF 文件头）";
#endif

}  // namespace vt::updater
