#pragma once
// A minimal Windows shell link (.lnk) whose target is a local path: header,
// link info with a volume ID and the local base path, no extra data.
#include <cstdint>
#include <string>

namespace testing_support {

inline std::string ShellLinkBytes(const std::string& localBasePath) {
    std::string out;
    auto u32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i) & 0xFF);
    };
    u32(0x4C);  // header size
    const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    out.append(reinterpret_cast<const char*>(clsid), sizeof clsid);
    u32(0x02);               // flags: HasLinkInfo
    u32(0x20);               // attributes: archive
    out.append(24, '\0');    // creation, access and write times
    u32(0);                  // file size
    u32(0);                  // icon index
    u32(1);                  // show normal
    out.append(12, '\0');    // hot key, reserved
    const std::string volume = std::string("\x11\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x10\x00\x00\x00\x00", 17);
    const std::uint32_t headerSize = 0x1C;
    const std::uint32_t basePathOffset = headerSize + static_cast<std::uint32_t>(volume.size());
    const std::uint32_t suffixOffset = basePathOffset + static_cast<std::uint32_t>(localBasePath.size()) + 1;
    u32(suffixOffset + 1);  // link info size
    u32(headerSize);
    u32(1);  // VolumeIDAndLocalBasePath
    u32(headerSize);
    u32(basePathOffset);
    u32(0);  // no network path
    u32(suffixOffset);
    out += volume;
    out += localBasePath + '\0';
    out += '\0';  // empty common path suffix
    u32(0);       // terminal block
    return out;
}

}  // namespace testing_support
