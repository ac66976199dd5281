/*
 * Text helpers working on bytes: trimming and ASCII lowering touch single bytes, while
 * case-insensitive comparison and lowering switch to Qt's Unicode handling as soon as any byte is
 * outside ASCII.
 */
#include "platform/text_util.h"

#include <QString>
#include <algorithm>

namespace platform::text {
namespace {

// Only ASCII blanks; Unicode spaces are kept by trim.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

QString toQString(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    // Pure ASCII compares byte by byte; otherwise both texts are decoded to QString and compared
    // ignoring case.
    if (isAscii(a) && isAscii(b))
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return asciiLower(x) == asciiLower(y); });
    return toQString(a).compare(toQString(b), Qt::CaseInsensitive) == 0;
}

std::string lowerAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), asciiLower);
    return text;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    for (std::size_t pos = 0;;) {
        const auto found = text.find(from, pos);
        // Example: replacing aa by b in aaa gives ba, as the search resumes after the replaced
        // text.
        out += text.substr(pos, found == std::string_view::npos ? std::string_view::npos : found - pos);
        if (found == std::string_view::npos) return out;
        out += to;
        pos = found + from.size();
    }
}

std::string toLower(std::string_view s) {
    if (isAscii(s)) return lowerAscii(std::string(s));
    // Non-ASCII text is lowered by Qt's Unicode rules.
    return toQString(s).toLower().toStdString();
}

std::string truncateChars(std::string_view s, std::size_t maxChars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Continuation bytes (10xxxxxx) are not counted; for héllo with maxChars 2, the l at byte
        // 3 is the third lead byte, so hé is returned.
        const bool continuation = (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
        if (!continuation && chars++ == maxChars) return std::string(s.substr(0, i));
    }
    return std::string(s);
}

std::string utf16LeToUtf8(std::span<const std::uint8_t> bytes) {
    std::u16string units;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Low byte first, then high byte, as UTF-16LE stores them.
        const auto unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0) break;
        units += unit;
    }
    return QString::fromStdU16String(units).toStdString();
}

}  // namespace platform::text
