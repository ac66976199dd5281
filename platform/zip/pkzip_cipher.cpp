/*
 * Runs the cipher's key schedule on zlib's CRC-32 table. Each plain byte updates the three keys,
 * and each stream byte comes from the third key only. Both directions feed the schedule the plain
 * byte, which for decryption exists only after the XOR.
 */
#include "platform/zip/pkzip_cipher.h"

#include <zlib.h>

#include "platform/zip/records.h"

namespace platform::zip::detail {
namespace {

// One byte of the CRC-32 register update, without the pre- and post-inversion.
std::uint32_t crcStep(std::uint32_t crc, std::uint8_t byte) {
    // Fetched once, on first use, and shared by every instance.
    static const z_crc_t* const table = get_crc_table();
    return table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

}  // namespace

PkzipCipher::PkzipCipher(std::string_view password) {
    for (const char c : password) advance(static_cast<std::uint8_t>(c));
}

std::uint8_t PkzipCipher::keyStreamByte() const {
    // The 16-bit cast keeps only the low half of the third key, and the | 2 keeps the product
    // nonzero.
    const auto temp = static_cast<std::uint16_t>(keys_[2] | 2);
    return static_cast<std::uint8_t>((static_cast<std::uint32_t>(temp) * (temp ^ 1u)) >> 8);
}

void PkzipCipher::advance(std::uint8_t plain) {
    keys_[0] = crcStep(keys_[0], plain);
    // The arithmetic wraps modulo 2^32 in uint32.
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
    keys_[2] = crcStep(keys_[2], static_cast<std::uint8_t>(keys_[1] >> 24));
}

void PkzipCipher::decrypt(std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        data[i] ^= keyStreamByte();
        // advance must see the decrypted byte, so it runs after the XOR.
        advance(data[i]);
    }
}

void PkzipCipher::encrypt(std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        // The plain byte is saved before the XOR overwrites it.
        const std::uint8_t plain = data[i];
        data[i] ^= keyStreamByte();
        advance(plain);
    }
}

std::uint8_t encryptionCheckByte(std::uint16_t flags, std::uint32_t crc, std::uint32_t dosDateTime) {
    return static_cast<std::uint8_t>((flags & kFlagDataDescriptor) ? dosDateTime >> 8 : crc >> 24);
}

}  // namespace platform::zip::detail
