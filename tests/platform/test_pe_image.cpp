#include "platform/pe_image.h"

#include <gtest/gtest.h>

#include "platform/read_only_file.h"
#include "tests/common/pe_builder.h"

namespace {

using platform::pe::Image;
using platform::pe::PeFormatError;
using platform::pe::Target;
using testing_support::PeBuilder;
using testing_support::peFixture;
using testing_support::put16;
using testing_support::put32;

// One sound code section holding the entry address.
PeBuilder soundImage(std::uint16_t machine = PeBuilder::kAmd64) {
    PeBuilder pe;
    pe.machine = machine;
    pe.sections.push_back({".text", 0x1000, 0x1000, PeBuilder::kCode, std::string(0x200, '\xCC'), {}});
    return pe;
}

using PeImageTest = testing_support::PeFileTest;

TEST_F(PeImageTest, ValidPeTest) {
    std::string minimal(0x40 + 248, '\0');
    minimal.replace(0, 2, "MZ");
    put32(minimal, 60, 0x40);
    minimal.replace(0x40, 4, std::string("PE\0\0", 4));
    auto wrongSignature = minimal;
    wrongSignature[0x43] = 1;
    auto noNtOffset = minimal;
    put32(noNtOffset, 60, 0);
    std::string sixtyThree = minimal.substr(0, 63);
    const struct {
        std::string content;
        bool valid;
    } cases[] = {
        {minimal, true},
        {minimal.substr(0, minimal.size() - 1), false},  // NT headers one byte short
        {wrongSignature, false},
        {noNtOffset, false},
        {"MZ" + std::string(62, '\xFF'), false},  // e_lfanew far outside
        {"ZM" + minimal.substr(2), false},
        {sixtyThree, false},
        {"", false},
        {"plain text, not an executable\n", false},
        {soundImage().build(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::pe::isValidPe(write(c.content)), c.valid) << c.content.size();
    EXPECT_FALSE(platform::pe::isValidPe(sandbox.root().string()));
    EXPECT_FALSE(platform::pe::isValidPe((sandbox.root() / "missing").string()));
    for (const char* name : {"pe64_version.exe", "pe32_oddcase.exe", "pe64_signed.exe"})
        EXPECT_TRUE(platform::pe::isValidPe(peFixture(name))) << name;
}

TEST_F(PeImageTest, ValidPeTestReadsOnceWhenHeadersAreNear) {
    PeBuilder far = soundImage();
    far.ntOffset = 0x2000;
    const struct {
        std::string content;
        std::uint64_t reads, maxBytes;
    } cases[] = {
        {std::string(10000, 'x'), 1, 4096},
        {soundImage().build(), 1, 4096},
        {far.build(), 2, 4096 + 24},
    };
    for (const auto& c : cases) {
        const std::string path = write(c.content);
        platform::threadIoCounters() = {};
        platform::pe::isValidPe(path);
        const auto counters = platform::threadIoCounters();
        EXPECT_EQ(counters.opens, 1u);
        EXPECT_EQ(counters.reads, c.reads);
        EXPECT_LE(counters.bytesRead, c.maxBytes);
    }
}

TEST_F(PeImageTest, RealImages) {
    const struct {
        const char* file;
        Target target;
        std::optional<platform::pe::VersionInfo> version;
    } cases[] = {
        {"pe64_version.exe", Target::Amd64, {{"Norvask Test Works", "Fixture program"}}},
        {"pe64_signed.exe", Target::Amd64, {{"Norvask Test Works", "Fixture program"}}},
        // Keys in odd case; the value ends at its first zero character.
        {"pe32_oddcase.exe", Target::I386, {{"Norvask Prüfwerk", "Prüfprogramm"}}},
        // Only the first string table counts.
        {"pe64_two_tables.exe", Target::Amd64, {{"", "First table"}}},
        {"pe64_plain.exe", Target::Amd64, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const Image image(peFixture(c.file));
        EXPECT_EQ(image.target(), c.target);
        ASSERT_FALSE(image.sections().empty());
        EXPECT_EQ(image.sections().front().name, ".text");
        EXPECT_FALSE(image.brokenFormat());
        EXPECT_FALSE(image.isDotNet());
        const auto version = image.versionInfo();
        ASSERT_EQ(version.has_value(), c.version.has_value());
        if (version) {
            EXPECT_EQ(version->companyName, c.version->companyName);
            EXPECT_EQ(version->fileDescription, c.version->fileDescription);
        }
    }
}

TEST_F(PeImageTest, MachineChoosesTheHeaderForm) {
    const struct {
        std::uint16_t machine;
        Target target;
    } cases[] = {
        {PeBuilder::kI386, Target::I386}, {PeBuilder::kAmd64, Target::Amd64}, {PeBuilder::kArm64, Target::None}};
    for (const auto& c : cases) {
        PeBuilder pe = soundImage(c.machine);
        pe.entryPoint = 0x1234;
        const Image image(write(pe.build()));
        EXPECT_EQ(image.target(), c.target);
        EXPECT_EQ(image.loaded(), c.target != Target::None);
        EXPECT_EQ(image.addressOfEntryPoint(), image.loaded() ? 0x1234u : 0u);
        EXPECT_EQ(image.sections().size(), image.loaded() ? 1u : 0u);
        EXPECT_FALSE(image.brokenFormat());
        EXPECT_FALSE(image.versionInfo());
    }
}

TEST_F(PeImageTest, TruncatedHeadersAreNotLoaded) {
    PeBuilder pe = soundImage();
    for (int i = 0; i < 5; ++i) pe.sections.push_back({"", 0, 0, 0, "", {}});
    const std::string full = pe.build();
    const std::size_t sectionTableEnd = 0x40 + 24 + 240 + 6 * 40;
    EXPECT_TRUE(Image(write(full.substr(0, sectionTableEnd))).loaded());
    for (const std::size_t size : {sectionTableEnd - 1, std::size_t{0x40 + 24 + 100}, std::size_t{0x40 + 10}}) {
        EXPECT_FALSE(Image(write(full.substr(0, size))).loaded()) << size;
    }
}

TEST_F(PeImageTest, SectionNamesEndAtTheFirstZero) {
    PeBuilder pe = soundImage();
    using namespace std::string_literals;
    for (const std::string& name : {""s, "12345678"s, "ab\0cd"s, "\0x"s})
        pe.sections.push_back({name, 0x2000, 0x10, 0, "", {}});
    const Image image(write(pe.build()));
    std::vector<std::string> names;
    for (const auto& section : image.sections()) names.push_back(section.name);
    EXPECT_EQ(names, (std::vector<std::string>{".text", "", "12345678", "ab", ""}));
}

TEST_F(PeImageTest, BrokenFormat) {
    using Change = void (*)(PeBuilder&);
    const struct {
        const char* what;
        Change change;
        bool broken;
    } cases[] = {
        {"sound", [](PeBuilder&) {}, false},
        {"entry at the section's end", [](PeBuilder& pe) { pe.entryPoint = 0x2000; }, false},
        {"entry beyond the section", [](PeBuilder& pe) { pe.entryPoint = 0x2001; }, true},
        {"not at BaseOfCode", [](PeBuilder& pe) { pe.baseOfCode = 0x2000; }, true},
        {"no raw data", [](PeBuilder& pe) { pe.sections[0].sizeOfRawData = 0; }, true},
        {"not code", [](PeBuilder& pe) { pe.sections[0].characteristics = 0x40000040; }, true},
        {"writable code", [](PeBuilder& pe) { pe.sections[0].characteristics |= PeBuilder::kWritable; }, true},
        {"address sum wraps", [](PeBuilder& pe) {
             pe.sections[0].virtualAddress = pe.baseOfCode = 0xFFFFF000;
             pe.sections[0].virtualSize = 0x2000;
             pe.entryPoint = 0x1001;
         }, true},
        {"no sections", [](PeBuilder& pe) { pe.sections.clear(); }, true},
        {"entry 0", [](PeBuilder& pe) {
             pe.entryPoint = 0;
             pe.sections.clear();
         }, false},
    };
    for (const auto& c : cases) {
        PeBuilder pe = soundImage();
        c.change(pe);
        EXPECT_EQ(Image(write(pe.build())).brokenFormat(), c.broken) << c.what;
    }
}

TEST_F(PeImageTest, DotNetImageIsNeverBroken) {
    // COR header at 0x1010 whose metadata directory points at 0x1100.
    const auto dotNet = [](const char* signature) {
        PeBuilder pe = soundImage(PeBuilder::kI386);
        std::string& data = pe.sections[0].data;
        put32(data, 0x10, 72);
        put32(data, 0x18, 0x1100);
        data.replace(0x100, 4, signature);
        pe.sections[0].characteristics |= PeBuilder::kWritable;  // broken otherwise
        pe.directories[14] = {0x1010, 72};
        return pe.build();
    };
    const Image managed(write(dotNet("BSJB")));
    EXPECT_TRUE(managed.isDotNet());
    EXPECT_FALSE(managed.brokenFormat());
    const Image other(write(dotNet("BSJX")));
    EXPECT_FALSE(other.isDotNet());
    EXPECT_TRUE(other.brokenFormat());
}

TEST_F(PeImageTest, HostileResourceTrees) {
    // A resource section at 0x3000 holding only a directory.
    const auto withResources = [&](std::string tree, std::uint32_t directoryRva = 0x3000) {
        PeBuilder pe = soundImage();
        tree.resize(0x200, '\0');
        pe.sections.push_back({".rsrc", 0x3000, 0x1000, 0x40000040, tree, {}});
        pe.directories[2] = {directoryRva, 0x200};
        return Image(write(pe.build()));
    };
    const auto directory = [](std::vector<std::pair<std::uint32_t, std::uint32_t>> entries) {
        std::string bytes(16, '\0');
        put16(bytes, 14, static_cast<std::uint16_t>(entries.size()));
        for (const auto& [name, target] : entries) {
            put32(bytes, bytes.size(), name);
            put32(bytes, bytes.size(), target);
        }
        return bytes;
    };
    // Type 16 and identifier 1 both lead back to the root: a loop.
    EXPECT_THROW(withResources(directory({{1, 0x80000000}, {16, 0x80000000}})).versionInfo(), PeFormatError);
    // A directory whose entries run past the end of the file.
    std::string endless = directory({{16, 0x80000000}});
    put16(endless, 14, 0xFFFF);
    EXPECT_THROW(withResources(endless).versionInfo(), PeFormatError);
    // The directory's address lies in no section.
    EXPECT_THROW(withResources(directory({}), 0x9000).versionInfo(), PeFormatError);
    // No version resource at all.
    EXPECT_FALSE(withResources(directory({{3, 0x80000000}})).versionInfo());
    // A version resource whose data is not VS_VERSIONINFO.
    std::string garbage = directory({{16, 0x80000018}});
    garbage += directory({{1, 0x80000030}});
    garbage += directory({{0x409, 0x48}});
    put32(garbage, 0x48, 0x3100);
    put32(garbage, 0x4C, 0x40);
    garbage.resize(0x100, '\0');
    garbage += std::string(0x40, '\x11');
    EXPECT_THROW(withResources(garbage).versionInfo(), PeFormatError);
}

}  // namespace
