/*
 * Window message numbers shared by the programs. The three custom ones lie just above WM_USER, at
 * 1034, 1035 and 1036.
 */
#pragma once
#include <cstdint>

namespace common {

inline constexpr std::uint32_t WM_POWERBROADCAST = 536;
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t WM_CLOSEDATABASE = WM_USER + 10;
inline constexpr std::uint32_t WM_REOPENDATABASE = WM_USER + 11;
inline constexpr std::uint32_t WM_RELOADLANGUAGE = WM_USER + 12;

}  // namespace common
