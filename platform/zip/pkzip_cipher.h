#pragma once
// The classic PKZIP stream cipher ("traditional encryption"): three 32-bit
// keys seeded from the password and advanced by every plain byte. Each
// encrypted member starts with a 12-byte header whose last byte is a check
// byte: the high byte of the CRC-32, or of the DOS time when the sizes follow
// in a data descriptor.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::zip::detail {

inline constexpr std::size_t kEncryptionHeaderSize = 12;

class PkzipCipher {
public:
    explicit PkzipCipher(std::string_view password);

    void decrypt(std::uint8_t* data, std::size_t size);
    void encrypt(std::uint8_t* data, std::size_t size);

private:
    std::uint8_t keyStreamByte() const;
    void advance(std::uint8_t plain);

    std::array<std::uint32_t, 3> keys_{0x12345678, 0x23456789, 0x34567890};
};

// The check byte an encryption header ends with.
std::uint8_t encryptionCheckByte(std::uint16_t flags, std::uint32_t crc, std::uint32_t dosDateTime);

}  // namespace platform::zip::detail
