#pragma once
// Bounds-checked PE image reader: reads only headers, the section table, the
// resource tree and the version resource; never the whole file.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
class ReadOnlyFile;
}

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

// A regular file of >= 64 bytes beginning "MZ", whose e_lfanew is not 0 and
// leads to 248 bytes of NT headers inside the file that begin "PE\0\0".
// One open and one read of at most 4 KiB, unless e_lfanew points further.
bool isValidPe(const std::string& path);

// The content of the first WIN_CERTIFICATE of type PKCS_SIGNED_DATA in the
// certificate table (data directory 4, a file offset), for any machine;
// empty when there is none or the table is malformed.
std::vector<std::uint8_t> embeddedSignature(const std::string& path);

namespace detail {
class HeaderFile;
struct DataDirectory {
    std::uint32_t rva = 0, size = 0;
};
}  // namespace detail

class Image {
public:
    // Never throws: a file that cannot be read, or whose headers or section
    // table do not fit in it, gives an image that is not loaded.
    explicit Image(const std::string& path);
    // The same from a file already open, whose first bytes (head) may have
    // been read already: they are not read again when they cover the headers'
    // usual place.
    Image(std::shared_ptr<const ReadOnlyFile> file, std::span<const std::uint8_t> head);

    // The file could be opened (the answers below need no further open).
    bool opened() const;
    // The valid-PE test, as isValidPe gives it.
    bool validPe() const;
    // The signature, as embeddedSignature gives it.
    std::vector<std::uint8_t> embeddedSignature() const;
    // The byte at a file offset; nullopt at or past the end or on a failed read.
    std::optional<std::uint8_t> byteAt(std::uint64_t offset) const;

    bool loaded() const { return target_ != Target::None; }
    Target target() const { return target_; }
    std::uint32_t addressOfEntryPoint() const { return entryPoint_; }
    const std::vector<Section>& sections() const { return sections_; }
    bool attached() const { return false; }  // never attached to an image in memory

    // nullopt when not loaded or no RT_VERSION resource with identifier 1;
    // throws PeFormatError when it is present but cannot be parsed.
    std::optional<VersionInfo> versionInfo() const;
    // False when not loaded, the entry address is 0 or the image is .NET;
    // true without sections; otherwise true unless the first section starts
    // at BaseOfCode, has raw data, reaches the entry address (32-bit sum)
    // and is code that is not writable.
    bool brokenFormat() const;
    // Data directory 14 is set and the metadata it leads to begins "BSJB".
    bool isDotNet() const;

private:
    void load();
    // Exactly count bytes at a relative virtual address, translated through
    // the section table as in a mapped file.
    bool readRva(std::uint64_t rva, void* buffer, std::size_t count) const;
    // The bytes of the version resource, nullopt when there is none.
    std::optional<std::vector<std::uint8_t>> versionResource() const;

    std::shared_ptr<const detail::HeaderFile> file_;
    Target target_ = Target::None;
    std::uint32_t entryPoint_ = 0;
    std::uint32_t baseOfCode_ = 0;
    std::vector<Section> sections_;
    detail::DataDirectory resourceDir_, comDescriptorDir_;
};

}  // namespace platform::pe
