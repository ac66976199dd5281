#pragma once
// The version both programs show.
#include <string_view>

namespace common {

inline constexpr std::string_view kProductVersion = "6.2.1.2024";

}  // namespace common
