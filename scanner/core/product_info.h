#pragma once
// The scanner program's identity: its description, version and the names a
// second start looks for.
#include <string_view>

namespace scanner {

inline constexpr std::string_view kProductDescription = "The Norvask 2010";
inline constexpr std::string_view kProductVersion = "6.2.1.2024";
inline constexpr std::string_view kInstanceMutex = "thenorvask6";
inline constexpr std::string_view kMainWindowClass = "Tfnorvask";

}  // namespace scanner
