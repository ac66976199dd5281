/*
 * Converts member names between the stored bytes and UTF-8. Decoding checks a Unicode Path extra
 * field against the CRC-32 of the raw name, then the UTF-8 flag and the host, and otherwise maps
 * every byte through the one code page 437 table. Encoding searches that same table in reverse. A
 * name it cannot fit keeps its UTF-8 bytes and is flagged.
 */
#include "platform/zip/entry_names.h"

#include <QString>
#include <QStringDecoder>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <optional>

namespace platform::zip::detail {
namespace {

// Code page 437, bytes 0x80..0xFF; bytes below 0x80 are ASCII.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Reinterprets the same bytes as chars without copying, so the span must outlive the returned
// view.
QByteArrayView view(Bytes raw) {
    return {reinterpret_cast<const char*>(raw.data()), static_cast<qsizetype>(raw.size())};
}

// Invalid sequences become U+FFFD, so the result is always valid UTF-8.
std::string sanitizedUtf8(Bytes raw) { return QString::fromUtf8(view(raw)).toStdString(); }

// Stateless makes an incomplete sequence at the end count as an error rather than being held back
// for more input.
bool isValidUtf8(Bytes raw) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder(view(raw));  // the decoder notes errors while decoding
    return !decoder.hasError();
}

// Hosts whose names are in an OEM code page: MS-DOS/FAT, OS/2 HPFS, NTFS, VFAT.
bool isOemHost(std::uint8_t host) { return host == 0 || host == 6 || host == 11 || host == 14; }

// Each byte becomes exactly one UTF-16 unit, hence the reserve. For example, byte 0x41 stays 'A'
// and byte 0x80 takes kCp437High[0].
std::string cp437ToUtf8(Bytes raw) {
    std::u16string text;
    text.reserve(raw.size());
    for (const std::uint8_t byte : raw) text.push_back(byte < 0x80 ? char16_t{byte} : kCp437High[byte - 0x80]);
    return QString::fromStdU16String(text).toStdString();
}

// A linear search of the table for each unit. The first character without a place there makes the
// whole name unencodable, and the index found plus 0x80 is the byte.
std::optional<std::string> utf8ToCp437(const std::string& utf8Name) {
    std::string out;
    for (const QChar c : QString::fromUtf8(utf8Name.data(), static_cast<qsizetype>(utf8Name.size()))) {
        const char16_t unit = c.unicode();
        if (unit < 0x80) {
            out += static_cast<char>(unit);
            continue;
        }
        const auto* found = std::find(kCp437High.begin(), kCp437High.end(), unit);
        if (found == kCp437High.end()) return std::nullopt;  // also U+FFFD for invalid UTF-8, and surrogates
        out += static_cast<char>(0x80 + (found - kCp437High.begin()));
    }
    return out;
}

}  // namespace

// An empty name encodes to an empty, unflagged string.
EncodedName encodeEntryName(const std::string& utf8Name) {
    if (auto oem = utf8ToCp437(utf8Name)) return {std::move(*oem), false};
    return {utf8Name, true};
}

// Falls through to the flag and host checks when the field is absent, shorter than its 5-byte
// header, of another version, or carries a CRC that does not match the raw name.
std::string decodeEntryName(Bytes raw, std::uint16_t flags, std::uint8_t madeByHost, Bytes extra) {
    // Unicode Path field: version 1, CRC-32 of the stored name, UTF-8 name.
    if (const auto field = findExtraField(extra, kUnicodePathExtraId);
        field && field->size() >= 5 && (*field)[0] == 1) {
        // Seeded with 0 over the raw stored bytes, as the field records it.
        const auto nameCrc = static_cast<std::uint32_t>(crc32(0, raw.data(), static_cast<uInt>(raw.size())));
        if (le32(*field, 1) == nameCrc) return sanitizedUtf8(field->subspan(5));
    }
    // The flag wins regardless of host. Sanitizing still replaces bad sequences in a flagged name.
    if ((flags & kFlagUtf8Name) || (!isOemHost(madeByHost) && isValidUtf8(raw))) return sanitizedUtf8(raw);
    // Bytes from an OEM host are read as code page 437 even when they also happen to be valid
    // UTF-8.
    return cp437ToUtf8(raw);
}

}  // namespace platform::zip::detail
