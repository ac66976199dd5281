/*
 * Tests the archive writer's updateArchive by writing archives from NewMember values, then reading
 * them back with zip::Reader and, where useful, with the external unzip, 7z and zip tools run
 * through runTool inside a Sandbox. The helpers build members with fixed metadata and a
 * Unicode-name extra field, so that date, attributes and central extra can be compared after a
 * round trip. Other tests check that a kept entry is copied raw when others are replaced or
 * deleted, and that a refused, cancelled or failed update leaves the old archive byte for byte and
 * no temporary file. FailingRename swaps the detail rename step for one that fails and restores it
 * on destruction.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <cerrno>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/zip/replacement_file.h"
#include "platform/zip_archive.h"
#include "tests/support/external_tool.h"
#include "tests/support/sandbox.h"

namespace zip = platform::zip;
namespace fs = std::filesystem;
using testing_support::qpath;
using testing_support::readFile;
using testing_support::runTool;
using testing_support::Sandbox;

namespace {

constexpr std::uint64_t kMemberLimit = 15'728'639;
const std::string kPassword = "harbor#7@tide";

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// The fixed seed makes the bytes repeat from run to run; each byte takes the low 8 bits of one
// generator output.
std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

// The 0x554E field: "NUCX", the count of UTF-16 units, the name in UTF-16LE.
std::vector<std::uint8_t> utf16NameExtra(const std::string& utf8Name) {
    const std::u16string name = QString::fromUtf8(utf8Name).toStdU16String();
    // Two bytes of id and two of size come first; the size covers 4 tag bytes, 4 count bytes and 2
    // per unit, so a three-unit name gives 8 + 6 = 14.
    const std::uint32_t size = 8 + 2 * static_cast<std::uint32_t>(name.size());
    std::vector<std::uint8_t> extra = {
        0x4E, 0x55, static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), 0x4E, 0x55, 0x43, 0x58};
    // The unit count is written as 32 bits, low byte first, like the 16-bit size before it.
    for (int shift = 0; shift < 32; shift += 8) extra.push_back(static_cast<std::uint8_t>(name.size() >> shift));
    for (const char16_t unit : name) {
        extra.push_back(static_cast<std::uint8_t>(unit));
        extra.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return extra;
}

zip::NewMember member(const std::string& name, std::vector<std::uint8_t> content) {
    // Every member shares the same date and attribute values, and its extra field carries its own
    // name, so round trips can compare all three.
    return {name, std::move(content), 0x5A8C6B21, 0x20, utf16NameExtra(name)};
}

// Password plus level 1; the second field is the level that the refusal test sets to 12.
const zip::WriteOptions kEncrypted{kPassword, 1};

// The content of each entry, by name, extracted with our reader.
std::map<std::string, std::vector<std::uint8_t>> extractAll(const fs::path& archive, const std::string& password) {
    const zip::Reader reader(archive.string());
    std::map<std::string, std::vector<std::uint8_t>> contents;
    for (std::size_t i = 0; i < reader.entries().size(); ++i) {
        // A failed extraction is reported with the entry's name and stored as an empty vector;
        // entries with the same name overwrite each other in the map.
        const auto data = reader.extract(i, kMemberLimit, {}, password);
        EXPECT_TRUE(data) << reader.entries()[i].name;
        contents[reader.entries()[i].name] = data.value_or(std::vector<std::uint8_t>{});
    }
    return contents;
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
    // Sorted so comparisons do not depend on directory iteration order.
    std::ranges::sort(names);
    return names;
}

// Makes the rename of a replacement fail while alive.
struct FailingRename {
    // Captured before the constructor replaces it, so the destructor can put back whatever step
    // was active.
    zip::detail::RenameStep previous = zip::detail::renameStep();
    FailingRename() {
        // Reports failure the way rename does: -1 with errno set.
        zip::detail::renameStep() = [](const char*, const char*) {
            errno = EIO;
            return -1;
        };
    }
    ~FailingRename() { zip::detail::renameStep() = previous; }
};

}  // namespace

TEST(ZipWriter, UnzipAnd7ZipExtractWhatWasStored) {
    Sandbox sandbox;
    const std::vector<zip::NewMember> members = {
        member("/home/user/a.exe", randomBytes(300'000, 1)),
        member("/home/user/docs/notes.txt", bytesOf(std::string(50'000, 'n'))),
        member("/tmp/empty.bin", {}),
    };
    const fs::path archive = sandbox.root() / "quarantine.zip";
    // With nothing to delete, the archive is written from the three members alone.
    zip::updateArchive(archive.string(), {}, members, kEncrypted);

    const zip::Reader reader(archive.string());
    ASSERT_EQ(reader.entries().size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const zip::Entry& entry = reader.entries()[i];
        EXPECT_EQ(entry.name, members[i].name);
        EXPECT_TRUE(entry.encrypted());
        EXPECT_EQ(entry.dosDateTime, members[i].dosDateTime);
        EXPECT_EQ(entry.externalAttributes, members[i].externalAttributes);
        // centralExtra must equal the extra field given, here the name record built by
        // utf16NameExtra.
        EXPECT_EQ(entry.centralExtra, members[i].extra);
        EXPECT_EQ(reader.extract(i, kMemberLimit, {}, kPassword), members[i].content);
    }

    struct Peer {
        QString program;
        QStringList arguments;
    };
    const QString password = QString::fromStdString(kPassword);
    for (const Peer& peer :
         {Peer{QStringLiteral("unzip"),
               {QStringLiteral("-q"), QStringLiteral("-P"), password, qpath(archive), QStringLiteral("-d"),
                QStringLiteral("out")}},
          Peer{QStringLiteral("7z"),
               {QStringLiteral("x"), QStringLiteral("-p") + password, QStringLiteral("-oout"), qpath(archive)}}}) {
        SCOPED_TRACE(peer.program.toStdString());
        // Cleared for each peer, so files left by unzip cannot satisfy the 7-Zip check.
        fs::remove_all(sandbox.root() / "out");
        const auto result = runTool(peer.program, peer.arguments, sandbox.root());
        // unzip warns (exit code 1) that it stripped the leading "/".
        ASSERT_TRUE(result.exitCode == 0 || (peer.program == QStringLiteral("unzip") && result.exitCode == 1))
            << result.output;
        // substr(1) drops the leading slash because both tools extract relative to out/; the empty
        // member must come out as an empty file.
        for (const auto& m : members)
            EXPECT_EQ(bytesOf(readFile(sandbox.root() / "out" / m.name.substr(1))), m.content) << m.name;
    }
}

TEST(ZipWriter, NamesOutsideCodePage437AreStoredAsUtf8) {
    Sandbox sandbox;
    const fs::path archive = sandbox.root() / "names.zip";
    const std::vector<std::string> names = {"/d/caf\xC3\xA9.txt", "/d/\xD0\xB6\xD1\x83\xD0\xBA.txt",
                                            "/d/\xF0\x9F\x90\x9B"};
    std::vector<zip::NewMember> members;
    for (const auto& name : names) members.push_back(member(name, bytesOf(name)));
    zip::updateArchive(archive.string(), {}, members, {});

    const std::string bytes = readFile(archive);
    // The first name must appear in code page 437 form and the second as its UTF-8 bytes, so the
    // encoding is chosen per name.
    EXPECT_NE(bytes.find("/d/caf\x82.txt"), std::string::npos) << "not written in code page 437";
    EXPECT_NE(bytes.find(names[1]), std::string::npos);
    const zip::Reader reader(archive.string());
    ASSERT_EQ(reader.entries().size(), names.size());
    // Both forms must read back as the same UTF-8 names.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(reader.entries()[i].name, names[i]);
}

TEST(ZipWriter, ReplaceAndDeleteKeepTheOtherEntriesRaw) {
    Sandbox sandbox;
    sandbox.writeFile("src/keep.txt", std::string(20'000, 'k') + "end");
    sandbox.writeFile("src/gone.txt", "to be deleted");
    sandbox.writeFile("src/swap.txt", "old content");
    const fs::path archive = sandbox.root() / "q.zip";
    // Info-ZIP's encrypted entries carry data descriptors.
    const auto made =
        runTool(QStringLiteral("zip"),
                {QStringLiteral("-q"), QStringLiteral("-P"), QString::fromStdString(kPassword), qpath(archive),
                 QStringLiteral("keep.txt"), QStringLiteral("gone.txt"), QStringLiteral("swap.txt")},
                sandbox.root() / "src");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string before = readFile(archive);

    // not-there.txt is a delete that matches nothing and must not cause an error; swap.txt is
    // replaced by a new member of the same name.
    zip::updateArchive(archive.string(), {"gone.txt", "not-there.txt"},
                       {member("swap.txt", bytesOf("new content")), member("added.txt", bytesOf("added"))}, kEncrypted);

    const zip::Reader reader(archive.string());
    std::vector<std::string> names;
    for (const auto& entry : reader.entries()) names.push_back(entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"keep.txt", "swap.txt", "added.txt"}));
    EXPECT_EQ(extractAll(archive, kPassword),
              (std::map<std::string, std::vector<std::uint8_t>>{{"keep.txt", bytesOf(std::string(20'000, 'k') + "end")},
                                                                {"swap.txt", bytesOf("new content")},
                                                                {"added.txt", bytesOf("added")}}));
    // The kept entry's local header and encrypted data are the old bytes, not re-encrypted.
    const auto field16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<std::uint8_t>(before[at]) |
                                        static_cast<std::uint8_t>(before[at + 1]) << 8);
    };
    // Offsets 26 and 28 of a local header hold the name and extra lengths that follow its fixed 30
    // bytes, so for the 8-byte name keep.txt the record ends at 38 + extra length +
    // compressedSize.
    const std::size_t keptRecord = 30 + field16(26) + field16(28) + reader.entries()[0].compressedSize;
    ASSERT_LE(keptRecord, before.size());
    // keep.txt is the first record, so its bytes must be the archive's unchanged prefix.
    EXPECT_EQ(readFile(archive).substr(0, keptRecord), before.substr(0, keptRecord));
    const auto test =
        runTool(QStringLiteral("unzip"),
                {QStringLiteral("-t"), QStringLiteral("-P"), QString::fromStdString(kPassword), qpath(archive)},
                sandbox.root());
    // unzip -t checks every entry with the password, including the copied one.
    EXPECT_EQ(test.exitCode, 0) << test.output;
}

TEST(ZipWriter, AFailedRenameLeavesTheOldArchiveWhole) {
    Sandbox sandbox;
    const fs::path folder = sandbox.dir("app");
    const fs::path archive = folder / "quarantine.zip";
    zip::updateArchive(archive.string(), {}, {member("/a.exe", bytesOf("alpha"))}, kEncrypted);
    const std::string before = readFile(archive);
    {
        const FailingRename failing;
        EXPECT_THROW(zip::updateArchive(archive.string(), {"/a.exe"}, {member("/b.exe", bytesOf("bravo"))}, kEncrypted),
                     zip::ZipError);
    }
    EXPECT_EQ(readFile(archive), before);
    // Only the archive may remain in app/, so the replacement file must be removed after the
    // rename fails.
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"quarantine.zip"}) << "a temporary file was left behind";
    EXPECT_EQ(extractAll(archive, kPassword),
              (std::map<std::string, std::vector<std::uint8_t>>{{"/a.exe", bytesOf("alpha")}}));
}

TEST(ZipWriter, RefusesWithoutTouchingTheArchive) {
    Sandbox sandbox;
    const fs::path folder = sandbox.dir("app");
    const fs::path archive = folder / "q.zip";
    zip::updateArchive(archive.string(), {}, {member("/a", bytesOf("a")), member("/b", bytesOf("b"))}, {});
    const fs::path notArchive = sandbox.writeFile("app/notes.zip", "not an archive");
    // Read tolerantly, but not rewritten: its count disagrees with its entries.
    const fs::path damaged =
        sandbox.writeFile("app/damaged.zip", readFile(testing_support::testDataDir() / "zip" / "count_too_high.zip"));

    // With the two entries already present, 65,533 more reach the classic limit; one more passes it.
    std::vector<zip::NewMember> many(65'533);
    // Only names are set; the remaining fields keep their defaults, which is enough to count
    // toward the limit.
    for (std::size_t i = 0; i < many.size(); ++i) many[i].name = std::to_string(i);
    std::vector<zip::NewMember> tooMany = many;
    // 2 + 65,533 + 1 = 65,536 entries, one past the limit.
    tooMany.push_back(member("one more", {}));

    const struct {
        const char* what;
        fs::path path;
        std::vector<zip::NewMember> add;
        zip::WriteOptions options;
    } cases[] = {
        {"more than 65,535 entries", archive, tooMany, {}},
        {"an empty name", archive, {member("", bytesOf("x"))}, {}},
        {"an invalid level", archive, {member("x", bytesOf("x"))}, {"", 12}},
        {"a file that is no archive", notArchive, {member("x", bytesOf("x"))}, {}},
        {"a damaged archive", damaged, {member("x", bytesOf("x"))}, {}},
    };
    // Each case must throw and leave the file byte for byte unchanged; since none touched q.zip,
    // it still holds its two entries below.
    for (const auto& c : cases) {
        const std::string old = readFile(c.path);
        EXPECT_THROW(zip::updateArchive(c.path.string(), {}, c.add, c.options), zip::ZipError) << c.what;
        EXPECT_EQ(readFile(c.path), old) << c.what;
    }
    // No temporary file from any refused case may remain.
    EXPECT_EQ(filesIn(folder), (std::vector<std::string>{"damaged.zip", "notes.zip", "q.zip"}));

    // 2 + 65,533 = 65,535 entries exactly, written at level 0.
    zip::updateArchive(archive.string(), {}, many, {"", 0});
    EXPECT_EQ(zip::Reader(archive.string()).entries().size(), 65'535u);
}

TEST(ZipWriter, CancelKeepsTheOldArchive) {
    Sandbox sandbox;
    const fs::path archive = sandbox.root() / "q.zip";
    zip::updateArchive(archive.string(), {}, {member("/a", bytesOf("a"))}, kEncrypted);
    const std::string before = readFile(archive);
    std::vector<int> seen;
    EXPECT_THROW(
        zip::updateArchive(archive.string(), {}, {member("/b", randomBytes(1000, 2)), member("/c", {})}, kEncrypted,
                           [&](int percent) {
                               seen.push_back(percent);
                               // Returning true on the second report cancels the update, which
                               // must then throw ZipError.
                               return seen.size() == 2;
                           }),
        zip::ZipError);
    EXPECT_EQ(readFile(archive), before);
    // No report follows the cancelling one.
    EXPECT_EQ(seen.size(), 2u);
}
