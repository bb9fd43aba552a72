/*
 * Holds the product name and version text as compile-time constants.
 */
#pragma once

#include <string_view>

namespace vt {

inline constexpr std::string_view kProductName = "Vantorell";
inline constexpr std::string_view kVersion = "2.5.3";

}  // namespace vt
