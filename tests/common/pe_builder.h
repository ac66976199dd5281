/*
 * Builds PE images as byte strings from plain field values. build() lays out, in order, the DOS
 * header with the NT offset, the COFF and optional headers, the section table, each section's raw
 * data at a 0x200 boundary and, if a signature is set, an attribute certificate recorded in data
 * directory 4. Every write goes through putLe, which grows the string with zeros, so fields can be
 * written in any order and past the current end. PeFileTest gives each test numbered files in its
 * own sandbox.
 */
#pragma once
// Writes minimal PE images byte by byte, for header values that compilers
// and linkers do not produce (odd machines, unnamed or broken sections,
// entry addresses anywhere, .NET headers, hostile resource trees).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sandbox.h"

namespace testing_support {

inline void putLe(std::string& bytes, std::size_t offset, std::uint64_t value, std::size_t size) {
    // A write past the end grows the string first: put32 at offset 10 of an 8-byte string makes it
    // 14 bytes.
    if (bytes.size() < offset + size) bytes.resize(offset + size, '\0');
    // Little-endian: 0x8664 written in two bytes becomes 0x64 then 0x86.
    for (std::size_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}
inline void put16(std::string& bytes, std::size_t offset, std::uint16_t value) { putLe(bytes, offset, value, 2); }
inline void put32(std::string& bytes, std::size_t offset, std::uint32_t value) { putLe(bytes, offset, value, 4); }

struct PeBuilder {
    static constexpr std::uint16_t kI386 = 0x014C;
    static constexpr std::uint16_t kAmd64 = 0x8664;
    static constexpr std::uint16_t kArm64 = 0xAA64;
    static constexpr std::uint32_t kCode = 0x60000020;  // code, execute, read
    static constexpr std::uint32_t kWritable = 0x80000000;
    static constexpr std::size_t kHeaderSize = 0x200;   // the headers' room before the first raw data

    struct Section {
        std::string name;  // up to 8 bytes, stored as given (may hold zeros)
        std::uint32_t virtualAddress = 0x1000;
        std::uint32_t virtualSize = 0x1000;
        std::uint32_t characteristics = kCode;
        std::string data;                            // raw data, laid out at a 0x200 boundary
        std::optional<std::uint32_t> sizeOfRawData;  // default: the data's size
    };

    std::uint16_t machine = kAmd64;
    std::uint32_t ntOffset = 0x40;
    std::uint32_t entryPoint = 0x1000;
    std::uint32_t baseOfCode = 0x1000;
    std::array<std::pair<std::uint32_t, std::uint32_t>, 16> directories{};  // RVA, size
    std::vector<Section> sections;
    std::string signature;  // a PKCS #7 blob; appended as a WIN_CERTIFICATE

    bool pe32() const { return machine == kI386; }

    std::string build() const {
        // PE32 optional headers are 224 bytes and PE32+ ones 240, each with 16 data directories;
        // the section table follows the 4-byte signature and the 20-byte COFF header.
        const std::size_t optionalSize = pe32() ? 224 : 240;
        const std::size_t sectionTable = ntOffset + 24 + optionalSize;
        // With the default ntOffset 0x40 and PE32+, the table starts at 0x40 + 24 + 240 = 0x148,
        // so four 40-byte section headers fit below 0x200; a fifth pushes the first raw data to
        // 0x400.
        std::string bytes(std::max(kHeaderSize, sectionTable + 40 * sections.size()), '\0');
        bytes[0] = 'M';
        bytes[1] = 'Z';
        put32(bytes, 60, ntOffset);
        bytes.replace(ntOffset, 4, std::string("PE\0\0", 4));
        put16(bytes, ntOffset + 4, machine);
        put16(bytes, ntOffset + 6, static_cast<std::uint16_t>(sections.size()));
        put16(bytes, ntOffset + 20, static_cast<std::uint16_t>(optionalSize));
        put16(bytes, ntOffset + 22, 0x0102);  // executable, 32-bit machine

        const std::size_t optional = ntOffset + 24;
        put16(bytes, optional, pe32() ? 0x010B : 0x020B);
        put32(bytes, optional + 16, entryPoint);
        put32(bytes, optional + 20, baseOfCode);
        put32(bytes, optional + 32, 0x1000);  // section alignment
        put32(bytes, optional + 36, 0x200);   // file alignment
        put16(bytes, optional + 68, 2);       // GUI subsystem
        // The directories start 96 bytes into a PE32 optional header and 112 into a PE32+ one; the
        // directory count sits in the 4 bytes just before them.
        const std::size_t directoryTable = optional + (pe32() ? 96 : 112);
        put32(bytes, directoryTable - 4, 16);
        // A copy, because build() is const and directory 4 may be replaced by the signature's
        // location below.
        auto directoryList = directories;

        for (std::size_t i = 0; i < sections.size(); ++i) {
            const Section& section = sections[i];
            std::uint32_t pointer = 0;
            if (!section.data.empty()) {
                // Rounds up to the next 0x200 boundary: 0x200 stays, 0x201 becomes 0x400. A
                // section without data gets raw pointer 0 and no room in the file.
                bytes.resize((bytes.size() + 0x1FF) & ~std::size_t{0x1FF}, '\0');
                pointer = static_cast<std::uint32_t>(bytes.size());
                bytes += section.data;
            }
            const std::size_t header = sectionTable + 40 * i;
            // At most 8 bytes are copied; a shorter name keeps the zeros of the initial fill, and
            // an empty name leaves all 8 zero.
            bytes.replace(header, std::min<std::size_t>(section.name.size(), 8), section.name, 0, 8);
            put32(bytes, header + 8, section.virtualSize);
            put32(bytes, header + 12, section.virtualAddress);
            // An explicit sizeOfRawData may disagree with the data actually written, so headers
            // can claim more or less than the file holds.
            put32(bytes, header + 16, section.sizeOfRawData.value_or(static_cast<std::uint32_t>(section.data.size())));
            put32(bytes, header + 20, pointer);
            put32(bytes, header + 36, section.characteristics);
        }
        if (!signature.empty()) {
            // The certificate table starts on an 8-byte boundary after the last section's data.
            bytes.resize((bytes.size() + 7) & ~std::size_t{7}, '\0');
            const std::size_t table = bytes.size();
            // The length field covers the 8-byte header plus the blob, without the padding added
            // after it.
            const std::size_t length = 8 + signature.size();
            put32(bytes, table, static_cast<std::uint32_t>(length));
            put16(bytes, table + 4, 0x0200);  // revision 2.0
            put16(bytes, table + 6, 0x0002);  // PKCS_SIGNED_DATA
            bytes += signature;
            bytes.resize((bytes.size() + 7) & ~std::size_t{7}, '\0');
            // Directory 4 holds a file offset, not an RVA, and its size includes the trailing
            // padding; it replaces any value set in directories[4].
            directoryList[4] = {static_cast<std::uint32_t>(table), static_cast<std::uint32_t>(bytes.size() - table)};
        }
        for (std::size_t i = 0; i < directoryList.size(); ++i) {
            put32(bytes, directoryTable + 8 * i, directoryList[i].first);
            put32(bytes, directoryTable + 8 * i + 4, directoryList[i].second);
        }
        return bytes;
    }
};

// A committed PE fixture of tests/data/pe.
inline std::string peFixture(const std::string& name) { return (testDataDir() / "pe" / name).string(); }

// A test that writes numbered files into its sandbox.
class PeFileTest : public ::testing::Test {
protected:
    std::string write(const std::string& content) {
        // The counter names the files f1, f2 and so on, so each write in one test gets a new file.
        return sandbox.writeFile("f" + std::to_string(++count_), content).string();
    }
    Sandbox sandbox;

private:
    int count_ = 0;
};

}  // namespace testing_support
