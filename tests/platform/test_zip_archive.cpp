/*
 * Checks the zip reader of platform against two kinds of archive. The first kind is written by the
 * zip and 7z tools: plain, ZIP64, encrypted, appended to a program, or with many members. The
 * second kind is built byte by byte by craft, whose recorded offsets let a test damage single
 * fields. Members are extracted by index under a size limit, and any failure answers nullopt.
 * Opening something that is not an archive throws ZipError, and isValidArchive must agree with
 * whether the Reader opens. Listings are compared with unzip -Z1 and contents with the source
 * files. Further tests cover name decoding, inflation bombs, memory that follows real size, and
 * random damage.
 */
#include "platform/zip_archive.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <QString>
#include <QStringList>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/external_tool.h"
#include "tests/support/sandbox.h"

namespace zip = platform::zip;
namespace fs = std::filesystem;
using testing_support::qpath;
using testing_support::readFile;
using testing_support::runTool;
using testing_support::ToolResult;
using testing_support::Sandbox;

namespace {

// 15 MiB is 15728640 bytes, so this limit is one byte below it. The limit is inclusive: a member
// of exactly 15728639 bytes extracts, and one byte more does not.
constexpr std::uint64_t kMemberLimit = 15'728'639;  // the scanner's "below 15 MiB"

// Runs an archiver as "program options... archive files..." in folder.
void makeArchive(const QString& program, const QStringList& options, const fs::path& archive, const QStringList& files,
                 const fs::path& folder) {
    // The archive goes after the options and before the files, and the tool runs in folder so
    // stored names are relative to it. A nonzero exit fails the test with the tool's output.
    const ToolResult result = runTool(program, options + QStringList{qpath(archive)} + files, folder);
    ASSERT_EQ(result.exitCode, 0) << program.toStdString() << ": " << result.output;
}

std::vector<std::string> namesOf(const zip::Reader& reader) {
    std::vector<std::string> names;
    for (const auto& entry : reader.entries()) names.push_back(entry.name);
    return names;
}

// The member listing of unzip itself, one name a line.
std::vector<std::string> unzipListing(const fs::path& archive) {
    const ToolResult result =
        runTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), qpath(archive)}, archive.parent_path());
    std::vector<std::string> names;
    std::size_t start = 0;
    // Splits on newlines; a last line without a newline is dropped.
    for (std::size_t end; (end = result.output.find('\n', start)) != std::string::npos; start = end + 1)
        names.push_back(result.output.substr(start, end - start));
    return names;
}

std::string asText(const std::optional<std::vector<std::uint8_t>>& data) {
    // A failed extraction prints as <nullopt>, so it compares unequal to any content, the empty
    // string included.
    return data ? std::string(data->begin(), data->end()) : std::string("<nullopt>");
}

// The content of the named member; nullopt when it does not extract. A
// missing name fails the test.
std::optional<std::string> extractByName(const zip::Reader& reader, const std::string& name) {
    const auto& entries = reader.entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == name) {
            // Only the first member with that name is extracted.
            const auto data = reader.extract(i, kMemberLimit);
            return data ? std::optional<std::string>(asText(data)) : std::nullopt;
        }
    ADD_FAILURE() << "no member " << name;
    return std::nullopt;
}

// A compressible text that still exercises real deflate blocks.
std::string patterned(std::size_t size) {
    std::string text;
    text.reserve(size);
    // Line numbers run from 0 to 976 and then repeat, so the text compresses without being one
    // repeated run; resize cuts the last line to reach size exactly.
    for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i % 977) + "\n";
    text.resize(size);
    return text;
}

// A fixture folder of files with known contents, including a non-ASCII name
// and an empty file.
struct SampleFiles {
    fs::path folder;
    // dir/b.txt holds 200000 bytes, enough for deflate to write real blocks, while the empty file
    // tests a member with no data.
    std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "hello"},
        {"dir/b.txt", patterned(200'000)},
        {"empty.txt", ""},
        {"\xC3\xBCn\xC3\xAF.txt", "unicode name"},
    };
    explicit SampleFiles(const Sandbox& sandbox) : folder(sandbox.dir("src")) {
        for (const auto& [name, content] : files) sandbox.writeFile("src/" + name, content);
    }
    // dir is passed as a folder, so listings also hold a directory entry, which expectExtracted
    // does not look at.
    QStringList arguments() const {
        return {QStringLiteral("a.txt"), QStringLiteral("dir"), QStringLiteral("empty.txt"),
                QString::fromUtf8("\xC3\xBCn\xC3\xAF.txt")};
    }
    void expectExtracted(const zip::Reader& reader) const {
        // Each file is looked up by name, so member order does not matter.
        for (const auto& [name, content] : files) EXPECT_EQ(extractByName(reader, name), content) << name;
    }
};

// --- Handcrafted archives -------------------------------------------------

void put16(std::string& out, std::uint32_t value) {
    // ZIP fields are little-endian, so the low byte comes first.
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
void patch16(std::string& bytes, std::size_t at, std::uint32_t value) {
    std::string field;
    put16(field, value);
    bytes.replace(at, 2, field);
}
void patch32(std::string& bytes, std::size_t at, std::uint32_t value) {
    std::string field;
    put32(field, value);
    bytes.replace(at, 4, field);
}

std::uint32_t crcOf(const std::string& data) {
    // zlib's CRC-32 started from 0, the checksum ZIP stores for the uncompressed content.
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string rawDeflate(const std::string& data) {
    z_stream stream{};
    // Negative window bits make zlib write raw deflate with no zlib header or trailer, as ZIP's
    // method 8 expects.
    deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    // The buffer is sized by deflateBound so one Z_FINISH call completes the stream; it is then
    // cut to total_out.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// One member to craft: deflate picks method 8 over stored data, flags fills the general-purpose
// field, and extra is copied into both headers.
struct CraftedMember {
    std::string name;
    std::string content;
    bool deflate = false;
    std::uint16_t flags = 0;
    std::string extra = {};
};

// Field offsets of a crafted archive, for tests that damage it.
struct Crafted {
    std::string bytes;
    std::vector<std::size_t> local;    // local header offsets
    std::vector<std::size_t> central;  // central header offsets
    std::size_t end = 0;               // end record offset
};

// Central header fields, relative to the header.
constexpr std::size_t kCdCrc = 16, kCdCompressed = 20, kCdUncompressed = 24, kCdNameLength = 28, kCdDisk = 34,
                      kCdLocalOffset = 42;
// End record fields, relative to the record.
constexpr std::size_t kEndDisk = 4, kEndCountDisk = 8, kEndCount = 10, kEndSize = 12, kEndOffset = 16;

// Builds the archive in memory. For each member, a local header and its data go into bytes while
// its central header is built apart in directory. The directory is then appended and the end
// record written. Central offsets are recorded relative to directory first and shifted once
// directoryOffset is known.
Crafted craft(const std::vector<CraftedMember>& members) {
    Crafted archive;
    std::string directory;
    for (const auto& member : members) {
        const std::string data = member.deflate ? rawDeflate(member.content) : member.content;
        std::string fixed;  // version needed .. extra length, shared by both headers
        put16(fixed, 20);
        put16(fixed, member.flags);
        put16(fixed, member.deflate ? 8 : 0);
        put32(fixed, 0x58210000);  // 2024-01-01 00:00
        // The CRC and the uncompressed size are of the content before deflating, while the
        // compressed size is of the data written.
        put32(fixed, crcOf(member.content));
        put32(fixed, static_cast<std::uint32_t>(data.size()));
        put32(fixed, static_cast<std::uint32_t>(member.content.size()));
        put16(fixed, static_cast<std::uint32_t>(member.name.size()));
        put16(fixed, static_cast<std::uint32_t>(member.extra.size()));

        archive.local.push_back(archive.bytes.size());
        put32(archive.bytes, 0x04034b50);
        archive.bytes += fixed + member.name + member.extra + data;

        archive.central.push_back(directory.size());
        put32(directory, 0x02014b50);
        put16(directory, 20);  // made by MS-DOS host
        directory += fixed;
        put16(directory, 0);  // comment length
        put16(directory, 0);  // disk
        put16(directory, 0);  // internal attributes
        put32(directory, 0);  // external attributes
        // The local header's offset from the start of the file, taken just above.
        put32(directory, static_cast<std::uint32_t>(archive.local.back()));
        directory += member.name + member.extra;
    }
    const std::size_t directoryOffset = archive.bytes.size();
    for (auto& offset : archive.central) offset += directoryOffset;
    archive.bytes += directory;
    archive.end = archive.bytes.size();
    // The end record: disk numbers 0, the entry count for this disk and in all, the directory's
    // size and offset, and an empty comment, 22 bytes in all (4+4+2+2+4+4+2).
    put32(archive.bytes, 0x06054b50);
    put32(archive.bytes, 0);
    put16(archive.bytes, static_cast<std::uint32_t>(members.size()));
    put16(archive.bytes, static_cast<std::uint32_t>(members.size()));
    put32(archive.bytes, static_cast<std::uint32_t>(directory.size()));
    put32(archive.bytes, static_cast<std::uint32_t>(directoryOffset));
    put16(archive.bytes, 0);
    return archive;
}

void setEntryCount(Crafted& archive, std::uint32_t count) {
    // Both counts get the same value, so the record stays consistent with itself.
    patch16(archive.bytes, archive.end + kEndCount, count);
    patch16(archive.bytes, archive.end + kEndCountDisk, count);
}

// Declares both sizes of a member in its central header.
void setSizes(Crafted& archive, std::size_t member, std::uint32_t size) {
    patch32(archive.bytes, archive.central[member] + kCdCompressed, size);
    patch32(archive.bytes, archive.central[member] + kCdUncompressed, size);
}

// An Info-ZIP Unicode path field holds id 0x7075, a length of 5 plus the name, version byte 1, the
// stored name's CRC, then the UTF-8 name. A nonzero crcDelta makes the CRC disagree with the
// stored name.
std::string unicodePathExtra(const std::string& storedName, const std::string& utf8Name, std::uint32_t crcDelta = 0) {
    std::string extra;
    put16(extra, 0x7075);
    put16(extra, static_cast<std::uint32_t>(5 + utf8Name.size()));
    extra += '\x01';
    put32(extra, crcOf(storedName) + crcDelta);
    return extra + utf8Name;
}

// Whether each entry of an archive extracts, with the listing's names.
struct Outcome {
    // valid is what isValidArchive answered. extracts holds, for each listed entry, whether it
    // extracted, and stays empty when the reader threw.
    bool valid = false;
    std::vector<bool> extracts;
};

Outcome openAndExtractAll(const fs::path& path) {
    Outcome outcome;
    outcome.valid = zip::isValidArchive(path.string());
    // Each way isValidArchive and the Reader can disagree fails one of the two expectations.
    try {
        const zip::Reader reader(path.string());
        EXPECT_TRUE(outcome.valid) << "the reader opened an archive the validity test refused";
        for (std::size_t i = 0; i < reader.entries().size(); ++i)
            outcome.extracts.push_back(reader.extract(i, kMemberLimit).has_value());
    } catch (const zip::ZipError&) {
        EXPECT_FALSE(outcome.valid) << "the validity test accepted an archive the reader refused";
    }
    return outcome;
}

}  // namespace

// --- Archives of real tools -----------------------------------------------

TEST(ZipArchive, ReadsArchivesOfInfoZipAnd7Zip) {
    Sandbox sandbox;
    const SampleFiles sample(sandbox);
    struct Tool {
        QString program;
        QStringList options;
    };
    for (const Tool& tool :
         {Tool{QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r")}},
          Tool{QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-fz")}},
          Tool{QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-tzip")}}}) {
        SCOPED_TRACE((tool.program + QLatin1Char(' ') + tool.options.join(QLatin1Char(' '))).toStdString());
        const fs::path archive = sandbox.root() / "out.zip";
        fs::remove(archive);
        makeArchive(tool.program, tool.options, archive, sample.arguments(), sample.folder);
        // -fz forces ZIP64, and the locator check makes sure the ZIP64 path is really taken.
        if (tool.options.contains(QStringLiteral("-fz"))) {
            ASSERT_NE(readFile(archive).find("PK\x06\x07"), std::string::npos) << "no ZIP64 locator written";
        }

        ASSERT_TRUE(zip::isValidArchive(archive.string()));
        const zip::Reader reader(archive.string());
        EXPECT_EQ(namesOf(reader), unzipListing(archive));  // directory entries included
        sample.expectExtracted(reader);
    }
}

TEST(ZipArchive, DecryptsMembersOfInfoZipAnd7Zip) {
    Sandbox sandbox;
    const SampleFiles sample(sandbox);
    // Info-ZIP writes data descriptors (check byte from the time), 7-Zip does not (from the CRC).
    struct Tool {
        QString program;
        QStringList options;
    };
    for (const Tool& tool :
         {Tool{QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-P"),
                                       QStringLiteral("s3#cr@t")}},
          Tool{QStringLiteral("7z"),
               {QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=ZipCrypto"),
                QStringLiteral("-ps3#cr@t")}}}) {
        SCOPED_TRACE(tool.program.toStdString());
        const fs::path archive = sandbox.root() / "secret.zip";
        fs::remove(archive);
        makeArchive(tool.program, tool.options, archive, sample.arguments(), sample.folder);
        const zip::Reader reader(archive.string());
        EXPECT_EQ(namesOf(reader), unzipListing(archive));
        for (std::size_t i = 0; i < reader.entries().size(); ++i) {
            const zip::Entry& entry = reader.entries()[i];
            if (entry.isDirectory()) continue;
            SCOPED_TRACE(entry.name);
            // Every file member must be flagged encrypted and must refuse to extract without a
            // password.
            ASSERT_TRUE(entry.encrypted());
            EXPECT_FALSE(reader.extract(i, kMemberLimit)) << "extracted without a password";
            // The sample file is found by the member's name, so the expected content does not
            // depend on member order.
            const auto expected =
                std::ranges::find(sample.files, entry.name, &std::pair<std::string, std::string>::first);
            ASSERT_NE(expected, sample.files.end());
            EXPECT_EQ(asText(reader.extract(i, kMemberLimit, {}, "s3#cr@t")), expected->second);
            // About one wrong password in 256 passes the check byte; the CRC must stop those
            // (an empty member has nothing to check, and nothing to garble).
            if (expected->second.empty()) continue;
            // With 600 tries, about 2 wrong passwords (600/256) are expected to pass the check
            // byte, so the CRC check is reached.
            for (int k = 0; k < 600; ++k)
                ASSERT_FALSE(reader.extract(i, kMemberLimit, {}, "wrong" + std::to_string(k))) << k;
        }
    }
}

TEST(ZipArchive, ReadsAnArchiveAppendedToAProgram) {
    Sandbox sandbox;
    const SampleFiles sample(sandbox);
    // A program prefix of 40002 bytes, so every offset the archive records is short by that much
    // unless zip -A adjusts them.
    const std::string program = "MZ" + std::string(40'000, '\x90');
    for (const bool zip64 : {false, true}) {
        const fs::path plain = sandbox.root() / "plain.zip";
        fs::remove(plain);
        makeArchive(QStringLiteral("zip"),
                    zip64 ? QStringList{QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-fz")}
                          : QStringList{QStringLiteral("-q"), QStringLiteral("-r")},
                    plain, sample.arguments(), sample.folder);
        // zip -A refuses ZIP64 archives, so those are read with their offsets as written.
        for (const bool adjusted : zip64 ? std::vector<bool>{false} : std::vector<bool>{false, true}) {
            SCOPED_TRACE(std::string(zip64 ? "ZIP64, " : "") +
                         (adjusted ? "offsets adjusted by zip -A" : "offsets as written"));
            // Prefix and archive are joined afresh on each pass, since zip -A rewrites the file in
            // place.
            const fs::path sfx = sandbox.writeFile("program.exe", program + readFile(plain));
            if (adjusted)
                makeArchive(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-A")}, sfx, {},
                            sandbox.root());
            ASSERT_TRUE(zip::isValidArchive(sfx.string()));
            const zip::Reader reader(sfx.string());
            // The prefixed file holds the same members, so its names are compared with unzip's
            // listing of the plain archive.
            EXPECT_EQ(namesOf(reader), unzipListing(plain));
            sample.expectExtracted(reader);
        }
    }
}

TEST(ZipArchive, Zip64EndRecordCountsWhenTheClassicOneMarksItsFieldsOverflowed) {
    Sandbox sandbox;
    const SampleFiles sample(sandbox);
    const fs::path archive = sandbox.root() / "z64.zip";
    makeArchive(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-fz")}, archive,
                sample.arguments(), sample.folder);
    // Some writers set every field of the classic end record to its overflow mark.
    std::string bytes = readFile(archive);
    // The classic end record is the last 22 bytes when there is no comment. Past its 4-byte
    // signature, all 16 bytes of disk numbers, counts, size and offset become 0xFF, so every
    // figure must come from the ZIP64 record.
    bytes.replace(bytes.size() - 22 + 4, 16, std::string(16, '\xFF'));
    const zip::Reader reader(sandbox.writeFile("marked.zip", bytes).string());
    EXPECT_EQ(namesOf(reader), unzipListing(archive));
    sample.expectExtracted(reader);
}

TEST(ZipArchive, EmptyArchiveIsValidAndUsableByInfoZip) {
    Sandbox sandbox;
    const fs::path archive = sandbox.root() / "sub" / "quarantine.zip";
    fs::create_directories(archive.parent_path());
    sandbox.writeFile("sub/quarantine.zip", "old content that is replaced");
    zip::createEmptyArchive(archive.string());
    // The old content is replaced by a bare end record of 22 bytes.
    EXPECT_EQ(fs::file_size(archive), 22u);
    // The first entry of the folder must be the archive itself.
    EXPECT_EQ(fs::directory_iterator(archive.parent_path())->path(), archive) << "a temporary file was left behind";
    ASSERT_TRUE(zip::isValidArchive(archive.string()));
    EXPECT_TRUE(zip::Reader(archive.string()).entries().empty());

    // unzip answers 1 ("zipfile is empty", a warning); 9 would mean not an archive.
    const ToolResult test = runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), qpath(archive)}, sandbox.root());
    EXPECT_TRUE(test.exitCode == 0 || test.exitCode == 1) << test.output;

    sandbox.writeFile("note.txt", "added later");
    // Info-ZIP must be able to add to the empty archive, and the reader must then see the added
    // member.
    makeArchive(QStringLiteral("zip"), {QStringLiteral("-q")}, archive, {QStringLiteral("note.txt")}, sandbox.root());
    const zip::Reader reader(archive.string());
    EXPECT_EQ(extractByName(reader, "note.txt"), "added later");
}

TEST(ZipArchive, CreateEmptyArchiveFailsInAMissingFolder) {
    Sandbox sandbox;
    // The parent folder is not created, so the call must throw ZipError.
    EXPECT_THROW(zip::createEmptyArchive((sandbox.root() / "missing" / "q.zip").string()), zip::ZipError);
}

TEST(ZipArchive, ListsManyMembersInDirectoryOrder) {
    Sandbox sandbox;
    const fs::path folder = sandbox.dir("many");
    // Names whose creation order differs from their sorted order.
    for (int i = 1500; i > 0; --i)
        sandbox.writeFile("many/m" + std::to_string(i * 7919 % 1501) + ".txt", std::to_string(i));
    const fs::path archive = sandbox.root() / "many.zip";
    makeArchive(QStringLiteral("7z"), {QStringLiteral("a"), QStringLiteral("-tzip")}, archive, {QStringLiteral(".")},
                folder);
    const zip::Reader reader(archive.string());
    ASSERT_EQ(reader.entries().size(), 1500u);
    EXPECT_EQ(namesOf(reader), unzipListing(archive));
    // Extracting the last index shows the reader reaches members far into the directory.
    EXPECT_TRUE(reader.extract(1499, kMemberLimit));
}

TEST(ZipArchive, MemberSizeLimitIsInclusive) {
    Sandbox sandbox;
    const fs::path folder = sandbox.dir("big");
    sandbox.writeFile("big/below.bin", std::string(kMemberLimit, 'z'));
    sandbox.writeFile("big/at.bin", std::string(kMemberLimit + 1, 'z'));
    const fs::path archive = sandbox.root() / "big.zip";
    makeArchive(QStringLiteral("zip"), {QStringLiteral("-q")}, archive,
                {QStringLiteral("below.bin"), QStringLiteral("at.bin")}, folder);
    const zip::Reader reader(archive.string());
    ASSERT_EQ(namesOf(reader), (std::vector<std::string>{"below.bin", "at.bin"}));
    const auto below = reader.extract(0, kMemberLimit);
    ASSERT_TRUE(below);
    EXPECT_EQ(below->size(), kMemberLimit);
    EXPECT_FALSE(reader.extract(1, kMemberLimit));
    // at.bin is one byte over the limit and fails, but extracts once the limit is raised by one.
    EXPECT_TRUE(reader.extract(1, kMemberLimit + 1));
}

TEST(ZipArchive, DamagedMemberFailsWhileOthersExtract) {
    Sandbox sandbox;
    const fs::path folder = sandbox.dir("crc");
    sandbox.writeFile("crc/one.txt", "first member");
    sandbox.writeFile("crc/two.txt", "SECOND-MEMBER-DATA");
    sandbox.writeFile("crc/three.txt", "third member");
    const fs::path archive = sandbox.root() / "crc.zip";
    // -0 stores the members uncompressed, so the second member's text can be found and changed in
    // the file.
    makeArchive(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-0")}, archive,
                {QStringLiteral("one.txt"), QStringLiteral("two.txt"), QStringLiteral("three.txt")}, folder);
    std::string bytes = readFile(archive);
    const std::size_t at = bytes.find("SECOND-MEMBER-DATA");
    ASSERT_NE(at, std::string::npos);
    // One data byte changes while the headers keep the old CRC, so only that member must fail.
    bytes[at + 3] = 'X';
    const fs::path damaged = sandbox.writeFile("damaged.zip", bytes);

    const zip::Reader reader(damaged.string());
    EXPECT_EQ(extractByName(reader, "one.txt"), "first member");
    EXPECT_EQ(extractByName(reader, "two.txt"), std::nullopt);
    EXPECT_EQ(extractByName(reader, "three.txt"), "third member");
}

TEST(ZipArchive, ProgressRisesToHundredAndCancels) {
    Sandbox sandbox;
    const std::string content = patterned(3'000'000);
    // 3000000 bytes deflated into one crafted member, extracted with a progress callback.
    const fs::path path = sandbox.writeFile("p.zip", craft({{"p.txt", content, true}}).bytes);
    const zip::Reader reader(path.string());

    std::vector<int> seen;
    // Returning false lets the extraction go on, and the percentages seen must never fall and must
    // end at 100.
    const auto data = reader.extract(0, kMemberLimit, [&](int percent) {
        seen.push_back(percent);
        return false;
    });
    EXPECT_EQ(asText(data), content);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);

    int calls = 0;
    // Returning true from the first call cancels: extract answers nullopt and makes no further
    // call.
    EXPECT_FALSE(reader.extract(0, kMemberLimit, [&](int) { return ++calls == 1; }));
    EXPECT_EQ(calls, 1);
    // An exception from the callback also ends in nullopt and does not leave extract.
    EXPECT_FALSE(reader.extract(0, kMemberLimit, [](int) -> bool { throw std::runtime_error("callback"); }));
}

TEST(ZipArchive, FilesThatAreNoArchive) {
    Sandbox sandbox;
    const fs::path pipe = sandbox.root() / "pipe.zip";  // opening it must not wait for a writer
    // A FIFO with no writer, so a plain open for reading would block.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const struct {
        const char* what;
        fs::path path;
    } cases[] = {
        {"text file", sandbox.writeFile("notes.zip.txt", "just some text, no archive here\n")},
        {"empty file", sandbox.writeFile("empty.zip", "")},
        {"missing file", sandbox.root() / "missing.zip"},
        {"folder", sandbox.dir("folder.zip")},
        {"named pipe", pipe},
        {"end record only partly present",
         sandbox.writeFile("short.zip", std::string("PK\x05\x06", 4) + std::string(10, '\0'))},
    };
    // Each case must be refused both ways: isValidArchive answers false and the constructor throws
    // ZipError.
    for (const auto& c : cases) {
        EXPECT_FALSE(zip::isValidArchive(c.path.string())) << c.what;
        EXPECT_THROW(zip::Reader{c.path.string()}, zip::ZipError) << c.what;
    }
}

// --- Names ------------------------------------------------------------------

TEST(ZipArchive, DecodesNames) {
    // Without the 0x800 flag a stored name is read as code page 437, and under the flag invalid
    // bytes are replaced. A Unicode path field wins only while its CRC matches the stored name;
    // with the CRC off by one the stored name is decoded instead.
    const struct {
        const char* what;
        std::string stored;
        std::uint16_t flags;
        std::string extra;
        std::string expected;
    } cases[] = {
        {"code page 437", "caf\x82 \xE0\xE1\xC9.txt", 0, "", "caf\xC3\xA9 \xCE\xB1\xC3\x9F\xE2\x95\x94.txt"},
        {"UTF-8 flag", "caf\xC3\xA9.txt", 0x800, "", "caf\xC3\xA9.txt"},
        {"invalid UTF-8 under the flag", "a\xFF.txt", 0x800, "", "a\xEF\xBF\xBD.txt"},
        {"Unicode path field", "caf\x82.txt", 0, unicodePathExtra("caf\x82.txt", "\xC3\xBC.txt"), "\xC3\xBC.txt"},
        {"Unicode path field with a stale CRC", "caf\x82.txt", 0, unicodePathExtra("caf\x82.txt", "\xC3\xBC.txt", 1),
         "caf\xC3\xA9.txt"},
    };
    Sandbox sandbox;
    for (const auto& c : cases) {
        // A one-member archive is rebuilt under the same file name for each case.
        const fs::path path = sandbox.writeFile("names.zip", craft({{c.stored, "x", false, c.flags, c.extra}}).bytes);
        const zip::Reader reader(path.string());
        ASSERT_EQ(reader.entries().size(), 1u) << c.what;
        EXPECT_EQ(reader.entries()[0].name, c.expected) << c.what;
    }
}

// --- Hostile archives -----------------------------------------------------

TEST(ZipArchive, HostileArchivesFailCleanly) {
    // Two stored members. Each case crafts the archive afresh, so damage never accumulates.
    const std::vector<CraftedMember> members = {{"a.txt", "alpha"}, {"b.txt", "bravo bravo"}};
    // For example, member 0 declaring 60 bytes runs its data into member 1's local header, so
    // member 0 fails while member 1 still extracts. Removing 20 bytes inside the second central
    // header leaves only the first entry listed.
    const struct {
        const char* what;
        std::function<void(Crafted&)> damage;
        Outcome expected;
    } cases[] = {
        {"intact", [](Crafted&) {}, {true, {true, true}}},
        // Read as tolerantly as common extractors: a header that does not fit ends
        // the directory, the count is not trusted, the disk number not looked at.
        {"central directory cut short", [](Crafted& a) { a.bytes.erase(a.central[1] + 10, 20); }, {true, {true}}},
        {"end record cut off", [](Crafted& a) { a.bytes.resize(a.end + 10); }, {false, {}}},
        {"count too high", [](Crafted& a) { setEntryCount(a, 3); }, {true, {true, true}}},
        {"count too low", [](Crafted& a) { setEntryCount(a, 1); }, {true, {true, true}}},
        {"count absurd", [](Crafted& a) { setEntryCount(a, 0xFFFF); }, {true, {true, true}}},
        {"directory size larger than the file",
         [](Crafted& a) { patch32(a.bytes, a.end + kEndSize, 0x7FFFFFFF); },
         {true, {true, true}}},
        {"directory offset beyond the file",
         [](Crafted& a) { patch32(a.bytes, a.end + kEndOffset, 0x7FFFFFFF); },
         {true, {false, false}}},
        {"spanned archive", [](Crafted& a) { patch16(a.bytes, a.end + kEndDisk, 1); }, {false, {}}},
        {"absurd name length", [](Crafted& a) { patch16(a.bytes, a.central[1] + kCdNameLength, 0xFFFF); }, {true, {true}}},
        {"member on another disk", [](Crafted& a) { patch16(a.bytes, a.central[0] + kCdDisk, 2); }, {true, {true, true}}},
        {"ZIP64 size without its field: the member's own data decides",
         [](Crafted& a) { patch32(a.bytes, a.central[0] + kCdUncompressed, 0xFFFFFFFF); },
         {true, {true, true}}},
        {"local header beyond the file",
         [](Crafted& a) { patch32(a.bytes, a.central[0] + kCdLocalOffset, 0x7FFFFFF0); },
         {true, {false, true}}},
        {"local header inside the directory",
         [](Crafted& a) { patch32(a.bytes, a.central[1] + kCdLocalOffset, static_cast<std::uint32_t>(a.central[0])); },
         {true, {true, false}}},
        {"bad local signature", [](Crafted& a) { a.bytes[a.local[1]] = 'X'; }, {true, {true, false}}},
        {"two entries share a header",
         [](Crafted& a) {
             // The 12 bytes from kCdCrc are the CRC and both sizes. Copying them and pointing the
             // second entry at offset 0 makes both entries describe the first member's data.
             a.bytes.replace(a.central[1] + kCdCrc, 12, a.bytes.substr(a.central[0] + kCdCrc, 12));
             patch32(a.bytes, a.central[1] + kCdLocalOffset, 0);
         },
         {true, {true, true}}},
        {"data runs over the next member", [](Crafted& a) { setSizes(a, 0, 60); }, {true, {false, true}}},
        {"sizes beyond the file", [](Crafted& a) { setSizes(a, 1, 1 << 30); }, {true, {true, false}}},
        {"stored sizes disagree: the compressed size counts",
         [](Crafted& a) { patch32(a.bytes, a.central[0] + kCdUncompressed, 4); },
         {true, {true, true}}},
        {"unknown method", [](Crafted& a) { patch16(a.bytes, a.central[1] + 10, 12); }, {true, {true, false}}},
        {"program prefix", [](Crafted& a) { a.bytes.insert(0, "MZ-a-small-program"); }, {true, {true, true}}},
    };
    Sandbox sandbox;
    for (const auto& c : cases) {
        Crafted archive = craft(members);
        c.damage(archive);
        // Validity and per-entry extraction are checked together, and an exception other than
        // ZipError ends the test.
        const Outcome outcome = openAndExtractAll(sandbox.writeFile("hostile.zip", archive.bytes));
        EXPECT_EQ(outcome.valid, c.expected.valid) << c.what;
        EXPECT_EQ(outcome.extracts, c.expected.extracts) << c.what;
    }
}

TEST(ZipArchive, InflationStopsAtTheLimitWhateverTheDeclaredSize) {
    // 32 MiB of zeros deflate to about 32 KiB. Whatever size is declared,
    // the member fails as soon as the output passes the caller's limit; the
    // output buffer is never larger than that.
    const std::string bomb(32u << 20, '\0');
    Crafted archive = craft({{"bomb.bin", bomb, true}, {"ok.txt", "fine"}});
    const struct {
        const char* what;
        std::uint32_t declared;
        std::uint64_t maxSize;
    } cases[] = {
        {"declared 1 KiB", 1024, kMemberLimit},
        {"declared at the limit", static_cast<std::uint32_t>(kMemberLimit), kMemberLimit},
        {"declared truthfully but above the limit", static_cast<std::uint32_t>(bomb.size()), kMemberLimit},
    };
    Sandbox sandbox;
    for (const auto& c : cases) {
        // Only member 0's declared uncompressed size changes per case, and the second member must
        // extract each time.
        patch32(archive.bytes, archive.central[0] + kCdUncompressed, c.declared);
        const zip::Reader reader(sandbox.writeFile("bomb.zip", archive.bytes).string());
        EXPECT_FALSE(reader.extract(0, c.maxSize)) << c.what;
        EXPECT_EQ(asText(reader.extract(1, c.maxSize)), "fine") << c.what;
    }
}

TEST(ZipArchive, MemoryFollowsTheRealContentNotTheDeclaredSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address space limit cannot be applied under AddressSanitizer";
#else
    // A 13-byte member declaring 0xFFFFFFFE bytes, extracted with that size as the limit,
    // in a child whose address space cannot hold a buffer of the declared size.
    Crafted archive = craft({{"small.bin", "hello, world!", true}});
    // The declared size is also passed as the limit below, so the limit alone cannot stop a reader
    // that allocates by the declared size.
    patch32(archive.bytes, archive.central[0] + kCdUncompressed, 0xFFFFFFFEu);
    Sandbox sandbox;
    const zip::Reader reader(sandbox.writeFile("declared.zip", archive.bytes).string());
    // The address-space limit is set in a forked child, so it does not bind the test process; the
    // child reports through its exit code.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        std::size_t pages = 0;
        // The first field of statm is the program size in pages. The limit is that size plus 1
        // GiB, far below the almost 4 GiB declared.
        std::ifstream("/proc/self/statm") >> pages;
        limit.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) + (1u << 30);
        ::setrlimit(RLIMIT_AS, &limit);
        // The child ends with _exit, so static destructors and gtest's handlers in the copied
        // process do not run. Status 0 means the content came out right.
        const auto content = reader.extract(0, 0xFFFFFFFEu);
        ::_exit(content && asText(content) == "hello, world!" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

TEST(ZipArchive, SurvivesRandomDamage) {
    Sandbox sandbox;
    const SampleFiles sample(sandbox);
    const fs::path original = sandbox.root() / "fuzz.zip";
    makeArchive(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r")}, original, sample.arguments(),
                sample.folder);
    const std::string pristine = readFile(original);
    const std::size_t tail = std::min<std::size_t>(pristine.size(), 600);  // directory and end record

    // A fixed seed makes every run damage the same bytes, so a failing round can be reproduced.
    std::mt19937 random(20240101);
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = pristine;
        // Each round overwrites 1 to 8 bytes. About half fall in the tail, counted back from the
        // last byte, and the rest anywhere.
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) {
            // Mostly in the directory and headers near the end, where the damage matters.
            const std::size_t at = random() % 2 ? bytes.size() - 1 - random() % tail : random() % bytes.size();
            bytes[at] = static_cast<char>(random());
        }
        // Every tenth round also cuts the file to a random shorter length.
        if (round % 10 == 0) bytes.resize(random() % bytes.size());
        const fs::path path = sandbox.writeFile("mutant.zip", bytes);
        // Only a crash or another exception fails this test: ZipError on opening is expected,
        // extract results are ignored, and the 1 MiB limit bounds each member's output.
        try {
            const zip::Reader reader(path.string());
            for (std::size_t i = 0; i < reader.entries().size(); ++i) reader.extract(i, 1u << 20);
        } catch (const zip::ZipError&) {
        }
    }
}
