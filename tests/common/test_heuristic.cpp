/*
 * Tests the heuristic score of files. Each point is worth 20, so 3 of 5 points give 60, and a
 * signature takes 100 points (2000) off. The scanner form gives no score for files that are not PE
 * images, while the monitor form scores any file and takes the signed state as an argument. Other
 * tests check the finding threshold, the embedded signer's name, the I/O each check costs and
 * resistance to mutated images.
 */
#include "common/heuristic.h"

#include <QLocale>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

#include "platform/pe_image.h"
#include "platform/read_only_file.h"
#include "tests/common/pe_builder.h"

namespace {

using common::GetHeuristicScore;
using common::HeuristicOptions;
using common::IsHeuristicFinding;
using testing_support::PeBuilder;
using testing_support::peFixture;

// A zero byte at the entry offset (inside the DOS header), no version
// resource and a first section without raw data: 3 of 5 points.
PeBuilder suspiciousImage(int unnamedSections, bool signedImage = false) {
    PeBuilder pe;
    pe.entryPoint = 2;
    pe.sections.push_back({".text", 0x1000, 0x1000, PeBuilder::kCode, "", {}});
    // The unnamed sections share one address and have no flags and no raw data; only their count
    // changes from case to case.
    for (int i = 0; i < unnamedSections; ++i) pe.sections.push_back({"", 0x2000, 0x10, 0, "", {}});
    if (signedImage) pe.signature = testing_support::readFile(peFixture("signer.p7"));
    return pe;
}

// A sound first section that reaches every entry address below 0xF0001000.
PeBuilder soundImage(std::uint32_t entryPoint) {
    PeBuilder pe;
    pe.entryPoint = entryPoint;
    // A virtual size of 0xF0000000 from 0x1000 reaches 0xF0001000. The 0x200 bytes of 0xCC make
    // the file's last byte nonzero.
    pe.sections.push_back({".text", 0x1000, 0xF0000000, PeBuilder::kCode, std::string(0x200, '\xCC'), {}});
    return pe;
}

::testing::AssertionResult sameScore(std::optional<double> actual, std::optional<double> expected) {
    // Equal when both lack a score, or both have one within 1e-9 of each other.
    if (actual.has_value() == expected.has_value() && (!actual || std::abs(*actual - *expected) < 1e-9))
        return ::testing::AssertionSuccess();
    const auto text = [](std::optional<double> s) { return s ? std::to_string(*s) : std::string("no score"); };
    return ::testing::AssertionFailure() << text(actual) << " instead of " << text(expected);
}

std::string verdict(const std::string& integer, const std::string& decimals) {
    // The decimal point comes from the system locale, so the expected verdict matches on any
    // locale.
    return "Suspicious (Score: " + integer + QLocale::system().decimalPoint().toStdString() + decimals + ")";
}

using HeuristicTest = testing_support::PeFileTest;

TEST_F(HeuristicTest, UnnamedSectionsAndLevels) {
    const struct {
        int unnamed;
        bool signedImage;
        int level;
        bool finding;
    } cases[] = {
        {0, false, 50, true},    {0, false, 55, true},   {0, false, 60, true},    {0, false, 65, false},
        {20, false, 85, false},  {20, false, 80, true},  {21, false, 85, true},   {21, false, 90, false},
        {497, true, 50, false},  {498, true, 50, true},  {498, true, 55, false},
    };
    for (const auto& c : cases) {
        const auto score = GetHeuristicScore(write(suspiciousImage(c.unnamed, c.signedImage).build()));
        ASSERT_TRUE(score);
        EXPECT_EQ(IsHeuristicFinding(score, c.level), c.finding)
            << c.unnamed << " unnamed, signed " << c.signedImage << ", level " << c.level << ": " << *score;
    }
    // Exact comparison holds here because 60 is reached without rounding.
    EXPECT_EQ(GetHeuristicScore(write(suspiciousImage(0).build())), 60.0);
    EXPECT_EQ(common::SuspiciousVerdict(*GetHeuristicScore(write(suspiciousImage(0).build()))), verdict("60", "00"));
    EXPECT_EQ(common::SuspiciousVerdict(*GetHeuristicScore(write(suspiciousImage(20).build()))), verdict("84", "62"));
    EXPECT_EQ(common::SuspiciousVerdict(*GetHeuristicScore(write(suspiciousImage(21).build()))), verdict("85", "07"));
}

TEST_F(HeuristicTest, EntryByteAtTheUntranslatedOffset) {
    // The image is 0x200 bytes of headers plus 0x200 of section data, so fileSize - 1 is the last
    // 0xCC byte and fileSize lies just past the end.
    const std::uint32_t fileSize = static_cast<std::uint32_t>(soundImage(0).build().size());
    const struct {
        std::uint32_t entry;
        double scanner, monitor;  // the version check adds 1 of 5 to each
    } cases[] = {
        {0, 20, 20},             // the "M" of "MZ"
        {1, 20, 20},             // "Z"
        {2, 40, 40},             // a zero byte
        {fileSize - 1, 20, 20},  // the last byte of the code section
        {fileSize, 40, 60},      // past the end: a failed read
        {0x80000000, 40, 60},
    };
    for (const auto& c : cases) {
        const std::string path = write(soundImage(c.entry).build());
        EXPECT_TRUE(sameScore(GetHeuristicScore(path), c.scanner)) << c.entry;
        EXPECT_TRUE(sameScore(GetHeuristicScore(path, HeuristicOptions::monitor(false)), c.monitor)) << c.entry;
    }
    // In a (sparse) file above 2 GiB the scanner reads the zero byte there;
    // the monitor counts an entry address of 0x80000000 or more as failed.
    const std::string large = write(soundImage(0x80000000).build());
    // Growing the file to 0x80000001 bytes makes offset 0x80000000 exist, as a zero byte of the
    // sparse tail.
    std::filesystem::resize_file(large, 0x80000001);
    EXPECT_TRUE(sameScore(GetHeuristicScore(large), 40));
    EXPECT_TRUE(sameScore(GetHeuristicScore(large, HeuristicOptions::monitor(false)), 60));
}

TEST_F(HeuristicTest, ScannerAndMonitorForms) {
    PeBuilder arm = soundImage(0x1000);
    // An ARM64 image is still scored by the scanner, with the same 20 as a sound AMD64 image.
    arm.machine = PeBuilder::kArm64;
    const struct {
        const char* what;
        std::string path;
        std::optional<double> scanner, monitor;
    } cases[] = {
        // The monitor scores anything: a file it cannot open gets 2 points.
        {"missing", (sandbox.root() / "missing").string(), std::nullopt, 60},
        {"empty", write(""), std::nullopt, 20},
        {"63 bytes", write("MZ" + std::string(61, '\0')), std::nullopt, 20},
        {"text", write("hello\n"), std::nullopt, 20},
        {"other machine", write(arm.build()), 20, 20},
        // The monitor takes the signed flag it is given, not the file's.
        {"signed", write(suspiciousImage(0, true).build()), -1940, 60},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(sameScore(GetHeuristicScore(c.path), c.scanner)) << c.what;
        EXPECT_TRUE(sameScore(GetHeuristicScore(c.path, HeuristicOptions::monitor(false)), c.monitor)) << c.what;
    }
    const std::string unsignedFile = write(suspiciousImage(0).build());
    // The file is unsigned, yet monitor(true) gives the signed score 60 - 2000 = -1940.
    EXPECT_TRUE(sameScore(GetHeuristicScore(unsignedFile, HeuristicOptions::monitor(true)), -1940));
}

TEST_F(HeuristicTest, RealImages) {
    const struct {
        const char* file;
        double score;
    } cases[] = {
        {"pe64_version.exe", 20},      // entry offset past the end
        {"pe32_oddcase.exe", 20},
        {"pe64_two_tables.exe", 40},   // no CompanyName in the first table
        {"pe64_plain.exe", 40},        // no version resource
    };
    for (const auto& c : cases) EXPECT_TRUE(sameScore(GetHeuristicScore(peFixture(c.file)), c.score)) << c.file;
    // Signed: 100 points down, whatever byte of the signature the entry offset hits.
    for (const char* file : {"pe64_signed.exe", "pe64_signed_changed.exe", "pe64_signed_noname.exe"})
        EXPECT_LT(GetHeuristicScore(peFixture(file)).value_or(0), -1900) << file;
}

TEST_F(HeuristicTest, UnparsableVersionResourceGivesNoScore) {
    std::string image = testing_support::readFile(peFixture("pe64_version.exe"));
    // The version resource key in UTF-16LE; changing its first byte makes the resource unparsable
    // for both forms.
    const auto key = image.find(std::string("V\0S\0_\0V\0E\0R", 12));
    ASSERT_NE(key, std::string::npos);
    image[key] = 'W';
    EXPECT_EQ(GetHeuristicScore(write(image)), std::nullopt);
    EXPECT_EQ(GetHeuristicScore(write(image), HeuristicOptions::monitor(false)), std::nullopt);
}

TEST_F(HeuristicTest, NonPeFileCostsOnlyTheValidPeTest) {
    const std::string path = write(std::string(100000, 'x'));
    // The per-thread counters are reset so that only this call's opens and reads are counted.
    platform::threadIoCounters() = {};
    EXPECT_EQ(GetHeuristicScore(path), std::nullopt);
    EXPECT_EQ(platform::threadIoCounters().opens, 1u);
    EXPECT_EQ(platform::threadIoCounters().reads, 1u);
    // One read of at most 4096 bytes decides that the 100000-byte file is not a PE image.
    EXPECT_LE(platform::threadIoCounters().bytesRead, 4096u);
}

TEST_F(HeuristicTest, EveryCheckOfAPeFileSharesOneOpen) {
    for (const char* file : {"pe64_version.exe", "pe64_signed.exe"}) {
        platform::threadIoCounters() = {};
        EXPECT_NE(GetHeuristicScore(peFixture(file)), std::nullopt) << file;
        EXPECT_EQ(platform::threadIoCounters().opens, 1u) << file;
    }
}

TEST_F(HeuristicTest, Findings) {
    const struct {
        std::optional<double> score;
        int level;
        bool finding;
    } cases[] = {
        {std::nullopt, 50, false}, {0.0, 0, false},  {-5.0, -10, false},
        {60.0, 60, true},          {59.99, 60, false}, {100.0, 100, true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsHeuristicFinding(c.score, c.level), c.finding);
}

TEST_F(HeuristicTest, EmbeddedSigner) {
    PeBuilder garbage = soundImage(0x1000);
    // 300 bytes of 0x30 stand where the PKCS #7 blob belongs, so no signer can be read.
    garbage.signature = std::string(300, '\x30');
    const struct {
        std::string path;
        std::optional<std::string> name;
    } cases[] = {
        {peFixture("pe64_signed.exe"), "Norvask Test Signer"},
        {peFixture("pe64_signed_changed.exe"), "Norvask Test Signer"},  // no digest check
        {peFixture("pe64_signed_org.exe"), "Norvask Signing Org"},      // no common name
        {peFixture("pe64_signed_noname.exe"), ""},                      // signed, without a name
        {write(suspiciousImage(0, true).build()), "Norvask Test Signer"},
        {peFixture("pe64_version.exe"), std::nullopt},
        {write(garbage.build()), std::nullopt},
        {write("MZ"), std::nullopt},
        {(sandbox.root() / "missing").string(), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common::EmbeddedSignerName(c.path), c.name) << c.path;
        // A signed file without a name gives an empty string, not nullopt, and still counts as
        // signed.
        EXPECT_EQ(common::HasEmbeddedSignature(c.path), c.name.has_value()) << c.path;
    }
}

// Mutated real images: bytes flipped, header fields set to extreme values,
// files cut short. Nothing may crash or read outside the file.
TEST_F(HeuristicTest, HostileImages) {
    // A fixed seed makes every run mutate the same way, so a failure can be repeated.
    std::mt19937 random(20240611);
    const std::uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x1000, 0xFFFF};
    int loaded = 0;
    for (const char* name : {"pe64_signed.exe", "pe32_oddcase.exe"}) {
        const std::string original = testing_support::readFile(peFixture(name));
        for (int round = 0; round < 1500; ++round) {
            std::string image = original;
            const int changes = 1 + static_cast<int>(random() % 6);
            for (int i = 0; i < changes; ++i) {
                // An offset in the first 0x400 bytes, or anywhere in the image when it is shorter
                // than that.
                const auto inHeaders = [&] { return random() % std::min<std::size_t>(image.size(), 0x400); };
                switch (random() % 5) {
                case 0: image[random() % image.size()] = static_cast<char>(random()); break;
                case 1: image[inHeaders()] = static_cast<char>(random()); break;
                case 2:
                    // Clearing the low two bits puts the 32-bit extreme value on a 4-byte
                    // boundary.
                    testing_support::put32(image, inHeaders() & ~3u, extremes[random() % std::size(extremes)]);
                    break;
                case 3:
                    testing_support::put16(image, (random() % image.size()) & ~1u,
                                           static_cast<std::uint16_t>(random()));
                    break;
                // Keeps between 1 byte and the whole image, never 0, so the later random() %
                // image.size() never divides by zero.
                case 4: image.resize(random() % image.size() + 1); break;
                }
            }
            const std::string path = write(image);
            const platform::pe::Image reader(path);
            // Counts the mutated images that the reader still accepts.
            loaded += reader.loaded();
            // versionInfo may throw PeFormatError on a broken resource; any other exception fails
            // the test.
            try {
                (void)reader.versionInfo();
            } catch (const platform::pe::PeFormatError&) {
            }
            (void)reader.brokenFormat();
            (void)GetHeuristicScore(path);
            (void)GetHeuristicScore(path, HeuristicOptions::monitor(false));
            (void)common::EmbeddedSignerName(path);
            // Each image is removed after its checks, so the sandbox never holds all 3000 files at
            // once.
            std::filesystem::remove(path);
        }
    }
    // Of 2 images times 1500 rounds, more than 1000 must still load for the later checks to run on
    // images that pass the header checks.
    EXPECT_GT(loaded, 1000);  // the mutations reach past the header checks
}

}  // namespace
