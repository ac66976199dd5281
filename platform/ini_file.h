#pragma once
// INI files with the semantics of the Windows profile API: every call opens,
// reads or writes and releases the file; nothing is cached between calls.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {

class IniFile {
public:
    static constexpr std::size_t kMaxValueLength = 2047;

    explicit IniFile(std::string path);

    const std::string& path() const { return path_; }

    // Missing file, section or key gives the default; values longer than
    // kMaxValueLength characters are cut.
    std::string readString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    // Decimal, or hexadecimal with a "$" or "0x" prefix; anything else gives def.
    int readInteger(const std::string& section, const std::string& key, int def) const;
    // The same forms over the 64-bit range.
    std::int64_t readInt64(const std::string& section, const std::string& key, std::int64_t def) const;
    // Read as an integer: any number other than 0 is true.
    bool readBool(const std::string& section, const std::string& key, bool def) const;
    std::vector<std::string> sections() const;
    // Every key of the section with its value as readString gives it, in file
    // order (a repeated key: its first value), from one read of the file.
    std::vector<std::pair<std::string, std::string>> readSection(const std::string& section) const;

    // Written to the file at once; throws std::runtime_error naming the file on failure.
    void writeString(const std::string& section, const std::string& key, const std::string& value);
    void writeInteger(const std::string& section, const std::string& key, int value);
    void writeBool(const std::string& section, const std::string& key, bool value);

private:
    std::string path_;
};

}  // namespace platform
