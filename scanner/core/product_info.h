#pragma once
// The scanner program's identity: its description and the names a second
// start looks for; the version is common::kProductVersion.
#include <string_view>

namespace scanner {

inline constexpr std::string_view kProductDescription = "The Norvask 2010";
inline constexpr std::string_view kInstanceMutex = "thenorvask6";
inline constexpr std::string_view kMainWindowClass = "Tfnorvask";

}  // namespace scanner
