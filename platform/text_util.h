#pragma once
// Small text helpers shared by the platform layers.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::text {

// Without leading and trailing blanks (space, tab, CR, LF, VT, FF).
std::string_view trim(std::string_view s);
// Case-insensitive equality of two UTF-8 texts (Unicode case folding).
bool equalsNoCase(std::string_view a, std::string_view b);
// Copy with only the letters A to Z lowered; every other byte unchanged.
std::string lowerAscii(std::string text);
// Copy with every occurrence of from, left to right and not overlapping,
// replaced by to; replaced text is not searched again.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
// Lower-cased copy of a UTF-8 text.
std::string toLower(std::string_view s);
// The first maxChars characters (code points) of a UTF-8 text.
std::string truncateChars(std::string_view s, std::size_t maxChars);
// UTF-16LE text up to its first zero character (or its end) as UTF-8; an odd
// last byte is ignored.
std::string utf16LeToUtf8(std::span<const std::uint8_t> bytes);

}  // namespace platform::text
