#pragma once
// The escaping of the programs' log texts: control characters, the backslash
// and the Unicode line breaks U+0085 and U+2028 are written out, so that a
// text (a file name, say) gives exactly one line, and reading back gives the
// text unchanged.
#include <string>
#include <string_view>

namespace common {

// "\\", "\r", "\n", "\t", "\xHH" for the other control bytes, "\u0085" and
// "\u2028" for those characters in UTF-8; every other byte unchanged.
std::string EscapeLogText(std::string_view text);
// The inverse of EscapeLogText; a backslash that starts none of its
// sequences stays as it is.
std::string UnescapeLogText(std::string_view text);

}  // namespace common
