#pragma once
// Bounds-checked PE image reader: reads only headers, the section table, the
// resource tree and the version resource; never the whole file.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::pe {

enum class Target { None, I386, Amd64 };

struct Section {
    std::string name;  // the 8-byte name field cut at the first zero byte
    std::uint32_t virtualSize = 0;
    std::uint32_t virtualAddress = 0;
    std::uint32_t sizeOfRawData = 0;
    std::uint32_t pointerToRawData = 0;
    std::uint32_t characteristics = 0;
};

struct VersionInfo {
    std::string companyName;      // UTF-8, up to the first zero character
    std::string fileDescription;  // empty when the key is absent
};

class PeFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Opens the file with sharing that denies writers; >= 64 bytes, "MZ",
// e_lfanew != 0, 248 bytes of NT headers inside the file starting "PE\0\0".
// Reads at most the first 4 KiB unless e_lfanew points further.
bool isValidPe(const std::string& path);

class Image {
public:
    // Never throws: a file that cannot be read or mapped gives an image that is
    // not loaded.
    explicit Image(const std::string& path);

    bool loaded() const { return target_ != Target::None; }
    Target target() const { return target_; }
    std::uint32_t addressOfEntryPoint() const { return entryPoint_; }
    std::uint32_t baseOfCode() const { return baseOfCode_; }
    const std::vector<Section>& sections() const { return sections_; }
    bool attached() const { return false; }  // never attached to an image in memory

    // nullopt when not loaded or no RT_VERSION resource with identifier 1;
    // throws PeFormatError when it is present but cannot be parsed.
    std::optional<VersionInfo> versionInfo() const;
    // The broken-format test of the first section (see the reader's rules).
    bool brokenFormat() const;
    bool isDotNet() const;

private:
    std::string path_;
    Target target_ = Target::None;
    std::uint32_t entryPoint_ = 0;
    std::uint32_t baseOfCode_ = 0;
    std::vector<Section> sections_;
    struct DataDirectory { std::uint32_t rva = 0, size = 0; };
    DataDirectory resourceDir_, comDescriptorDir_;
};

}  // namespace platform::pe
