/*
 * Reads little-endian integers from byte spans and appends them to strings. Holds the fixed sizes,
 * signatures, extra-field ids and flag bits of the ZIP records. The readers do no bounds check, so
 * the caller must ensure the span holds at least at plus 2, 4 or 8 bytes.
 */
#pragma once
// Little-endian field access and the fixed record layouts of the ZIP format.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform::zip::detail {

using Bytes = std::span<const std::uint8_t>;

// Each byte is promoted to int before the shift. For example, bytes 0x34, 0x12 give 0x1234.
inline std::uint16_t le16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
inline std::uint32_t le32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(le16(b, at)) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}
// The low 32-bit word comes first, matching the little-endian byte order.
inline std::uint64_t le64(Bytes b, std::size_t at) {
    return static_cast<std::uint64_t>(le32(b, at)) | (static_cast<std::uint64_t>(le32(b, at + 4)) << 32);
}

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;

inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kMaxCommentSize = 0xFFFF;
inline constexpr std::size_t kDataDescriptorSize = 16;  // with its signature

inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kUnicodePathExtraId = 0x7075;

inline constexpr std::uint16_t kFlagEncrypted = 1u << 0;
inline constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;
inline constexpr std::uint16_t kFlagStrongEncryption = 1u << 6;
inline constexpr std::uint16_t kFlagUtf8Name = 1u << 11;

// Writes only the low 16 bits, low byte first. put32 writes the low half first, so le32 reads it
// back unchanged.
inline void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The data of the first extra field with the given id; a field whose length
// runs past the block ends the search.
inline std::optional<Bytes> findExtraField(Bytes extra, std::uint16_t id) {
    std::size_t at = 0;
    // No underflow here: at only advances past a length already checked against the bytes left, so
    // at never exceeds extra.size().
    while (extra.size() - at >= 4) {
        const std::uint16_t fieldId = le16(extra, at);
        const std::size_t length = le16(extra, at + 2);
        at += 4;
        // A truncated field stops the search, even if a later field with the id might follow.
        if (length > extra.size() - at) return std::nullopt;
        // A field of length 0 yields an empty span, which is still found rather than nullopt.
        if (fieldId == id) return extra.subspan(at, length);
        at += length;
    }
    return std::nullopt;
}

}  // namespace platform::zip::detail
