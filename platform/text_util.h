#pragma once
// Small text helpers shared by the platform layers.
#include <string>
#include <string_view>

namespace platform::text {

// Without leading and trailing blanks (space, tab, CR, LF, VT, FF).
std::string_view trim(std::string_view s);
// Case-insensitive equality of two UTF-8 texts (Unicode case folding).
bool equalsNoCase(std::string_view a, std::string_view b);
// Lower-cased copy of a UTF-8 text.
std::string toLower(std::string_view s);
// The first maxChars characters (code points) of a UTF-8 text.
std::string truncateChars(std::string_view s, std::size_t maxChars);

}  // namespace platform::text
