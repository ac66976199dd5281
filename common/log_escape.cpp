/*
 * Escapes log text so it stays on one line, and undoes that escaping. Both directions first try
 * the shared table of sequences, then handle one byte at a time. Lone control bytes become "\xHH"
 * on the way out. On the way back, "\xHH" is accepted only when it names a control byte, so
 * anything EscapeLogText wrote comes back unchanged.
 */
#include "common/log_escape.h"

#include <array>
#include <charconv>

namespace common {
namespace {

struct Sequence {
    std::string_view raw, escaped;
};

constexpr std::array<Sequence, 6> kSequences{{
    {"\\", "\\\\"},
    {"\r", "\\r"},
    {"\n", "\\n"},
    {"\t", "\\t"},
    {"\xC2\x85", "\\u0085"},
    {"\xE2\x80\xA8", "\\u2028"},
}};

// Control means the C0 bytes and DEL. Bytes from 0x80 up pass through unchanged, except for the
// two line-break sequences in the table.
bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Takes one sequence of the table from the front of text into out, from the
// side given to the other; false when text starts with none.
bool TakeSequence(std::string_view& text, std::string& out, std::string_view Sequence::*from,
                  std::string_view Sequence::*to) {
    for (const auto& sequence : kSequences)
        if (text.starts_with(sequence.*from)) {
            out += sequence.*to;
            text.remove_prefix((sequence.*from).size());
            return true;
        }
    return false;
}

}  // namespace

std::string EscapeLogText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    while (!text.empty()) {
        if (TakeSequence(text, escaped, &Sequence::raw, &Sequence::escaped)) continue;
        const auto byte = static_cast<unsigned char>(text.front());
        // For example, ESC (0x1B) is written as the four characters "\x1B".
        if (IsControl(byte)) escaped += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        else escaped += text.front();
        text.remove_prefix(1);
    }
    return escaped;
}

std::string UnescapeLogText(std::string_view text) {
    std::string raw;
    raw.reserve(text.size());
    while (!text.empty()) {
        if (TakeSequence(text, raw, &Sequence::escaped, &Sequence::raw)) continue;
        unsigned byte = 0;
        // The text "\x41" stays literal because 0x41 is no control byte, and "\xZZ" fails
        // from_chars. Both fall through and copy the backslash alone.
        if (text.starts_with("\\x") && text.size() >= 4 &&
            std::from_chars(text.data() + 2, text.data() + 4, byte, 16).ptr == text.data() + 4 &&
            IsControl(static_cast<unsigned char>(byte))) {
            raw += static_cast<char>(byte);
            text.remove_prefix(4);
            continue;
        }
        raw += text.front();
        text.remove_prefix(1);
    }
    return raw;
}

}  // namespace common
