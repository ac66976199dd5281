// The quarantine archive: start-up, the lock, move, restore and delete, and
// interop with Info-ZIP and 7-Zip.
#include "scanner/core/quarantine_archive.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "common/md5.h"
#include "platform/zip_archive.h"
#include "scanner/core/quarantine_list.h"
#include "tests/support/external_tool.h"
#include "tests/support/sandbox.h"
#include "tests/support/small_file_system.h"

// The file system under the restored files: a local one, or one that refuses
// rename flags with EINVAL as NFS, SMB and FUSE do, with or without hard
// links, and (as bindfs does) ignores times set with one of them left as it
// is. The three calls are replaced in this test program only.
enum class FileSystem { Local, NoRenameFlags, NoRenameFlagsNoLinks };
namespace {
FileSystem simulatedFileSystem = FileSystem::Local;
}  // namespace

// Replaces the libc renameat2 for this program. In any simulated kind, a call with any nonzero
// flag fails with EINVAL before the disk is touched. Calls without flags, and every call under
// Local, go to the raw system call, so this function never calls itself.
extern "C" int renameat2(int oldFolder, const char* oldName, int newFolder, const char* newName,
                         unsigned int flags) noexcept {
    if (flags != 0 && simulatedFileSystem != FileSystem::Local) {
        errno = EINVAL;
        return -1;
    }
    // syscall returns long, so the result is cast to int. On failure it has already set errno and
    // returns -1, as the libc call would.
    return static_cast<int>(::syscall(SYS_renameat2, oldFolder, oldName, newFolder, newName, flags));
}

// Only NoRenameFlagsNoLinks refuses hard links, with EPERM. Under NoRenameFlags links still work,
// so a restore keeps a second way to put a file in place when rename flags are refused.
extern "C" int linkat(int oldFolder, const char* oldName, int newFolder, const char* newName, int flags) noexcept {
    if (simulatedFileSystem == FileSystem::NoRenameFlagsNoLinks) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_linkat, oldFolder, oldName, newFolder, newName, flags));
}

// Outside Local, a request that leaves either time as UTIME_OMIT reports success and changes
// nothing, so a file timed that way keeps its old time. A null times pointer, and any request
// giving both times, reach the kernel.
extern "C" int futimens(int fd, const struct timespec times[2]) noexcept {
    if (simulatedFileSystem != FileSystem::Local && times &&
        (times[0].tv_nsec == UTIME_OMIT || times[1].tv_nsec == UTIME_OMIT))
        return 0;
    // utimensat with a null path acts on the descriptor itself, which is what futimens means.
    return static_cast<int>(::syscall(SYS_utimensat, fd, nullptr, times, 0));
}

namespace {

// Sets the simulated kind for one scope and resets it when destroyed, so a failing ASSERT that
// leaves a test early still hands Local to later tests. It resets to Local, not to the earlier
// kind, so two of them are not nested.
struct SimulatedFileSystem {
    explicit SimulatedFileSystem(FileSystem kind) { simulatedFileSystem = kind; }
    ~SimulatedFileSystem() { simulatedFileSystem = FileSystem::Local; }
};

namespace fs = std::filesystem;
using scanner::QuarantineArchive;
using testing_support::qpath;
using testing_support::readFile;
using testing_support::runTool;
using testing_support::Sandbox;
using Restore = QuarantineArchive::RestoreResult;
using Remove = QuarantineArchive::RemoveResult;

// Every archive here is written and read with this password; the wrong-password cases use other
// text to show the content stays locked.
const std::string kPassword = "harbortide";

// Opens the file as a finding with its current digest and moves it in.
QuarantineArchive::MoveResult move(QuarantineArchive& archive, const std::string& path) {
    // The digest is taken just before opening, so OpenFinding sees unchanged content. The swap
    // tests below instead take it before altering the file.
    auto finding = scanner::OpenFinding(path, common::GetFileMD5Hex(path, -1), scanner::kQuarantineSizeLimit);
    // A refused finding becomes an exception naming the path and reason. Tests that expect a
    // refusal call OpenFinding directly instead.
    if (!finding) throw std::runtime_error(path + ": " + finding.error().reason);
    return archive.move(*finding);
}

// .at(0) throws std::out_of_range if restore returns no results, rather than reading past an empty
// vector.
Restore restoreOne(QuarantineArchive& archive, const std::string& name) { return archive.restore({name}).at(0); }

// Each test gets a fresh Sandbox; the archive lives in its app folder, while the quarantined files
// sit under data beside it.
class QuarantineArchiveTest : public ::testing::Test {
protected:
    std::string archivePath() const { return (sandbox.root() / "app/quarantine.zip").string(); }
    std::string file(const std::string& relative, const std::string& content) const {
        return sandbox.writeFile(relative, content).string();
    }
    // Names come back in archive order, which tests compare directly: a replaced entry is expected
    // at the end.
    std::vector<std::string> names(const QuarantineArchive& archive) const {
        std::vector<std::string> result;
        for (const auto& entry : archive.entries()) result.push_back(entry.name);
        return result;
    }

    Sandbox sandbox;
    // sandbox must stay declared before app, since this initializer calls sandbox.dir and members
    // are built in declaration order.
    const fs::path app = sandbox.dir("app");
};

TEST_F(QuarantineArchiveTest, StartUpKeepsAnInvalidArchiveAsideAndLeavesOneItCannotOpen) {
    // Three unusable archives: an empty file, plain text, and a cut-short one. The middle case
    // runs with rename flags refused, so keeping a file aside also works without them.
    const std::pair<std::string, FileSystem> cases[] = {
        {"", FileSystem::Local}, {"not a zip", FileSystem::NoRenameFlags}, {"PK\x05\x06 cut short", FileSystem::Local}};
    for (const auto& [content, fileSystem] : cases) {
        const SimulatedFileSystem simulated(fileSystem);
        file("app/quarantine.zip", content);
        QuarantineArchive archive(archivePath(), kPassword);
        // The constructor puts a valid empty archive at the path and keeps the old bytes,
        // unchanged, at keptAside().
        EXPECT_TRUE(platform::zip::isValidArchive(archivePath())) << content;
        EXPECT_TRUE(archive.entries().empty());
        ASSERT_FALSE(archive.keptAside().empty());
        EXPECT_EQ(readFile(archive.keptAside()), content);
        // The aside copies are deleted so the final check for ".invalid-" names in app only sees
        // what the failing start-up made.
        fs::remove(archive.keptAside());
    }
    // Without a file at the path, start-up creates one and keeps nothing aside: a missing archive
    // is not an invalid one.
    fs::remove(archivePath());
    {
        QuarantineArchive archive(archivePath(), kPassword);
        EXPECT_TRUE(archive.keptAside().empty());
        // The scope closes this archive, and its lock, before the mode is checked and the file
        // reopened.
        move(archive, file("data/a.exe", "A"));
    }
    // Masked with perms::all, the archive must be exactly 0600: the owner may read and write, no
    // one else anything.
    EXPECT_EQ(fs::status(archivePath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    {
        // A fresh object reads the one entry back from disk, and a valid archive is never kept
        // aside.
        QuarantineArchive reopened(archivePath(), kPassword);
        EXPECT_EQ(names(reopened).size(), 1u);
        EXPECT_TRUE(reopened.keptAside().empty());
    }

    // A file that cannot be opened (here: one descriptor is free, which the lock takes) stays as it is.
    file("app/quarantine.zip", "PK\x05\x06 cut short");
    rlimit limits{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
    rlimit lowered = limits;
    // Only the soft limit is lowered, and the hard limit is left alone, so it can be raised back
    // at the end without privilege.
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> used;
    // Opens /dev/null until open fails at the limit, so every descriptor is taken.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) used.push_back(fd);
    ::close(used.back());
    // The freed descriptor leaves the list so cleanup does not close it twice.
    used.pop_back();
    bool thrown = false;
    // Only ZipError is caught; any other exception escapes and fails the test.
    try {
        QuarantineArchive archive(archivePath(), kPassword);
    } catch (const platform::zip::ZipError&) {
        thrown = true;
    }
    // Descriptors and the limit come back before any EXPECT, so gtest and later tests run with the
    // normal limit.
    for (const int fd : used) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &limits);
    EXPECT_TRUE(thrown);
    EXPECT_EQ(readFile(archivePath()), "PK\x05\x06 cut short");
    for (const auto& entry : fs::directory_iterator(app))
        EXPECT_EQ(entry.path().filename().string().find(".invalid-"), std::string::npos) << entry.path();
}

TEST_F(QuarantineArchiveTest, MovedFilesLeaveTheDiskAndExtractWithPeerToolsByteForByte) {
    std::string binary;
    // 70000 bytes, more than 65535. Because 7 and 251 share no factor, every byte value from 0 to
    // 250 appears; for example, i = 36 gives 252 % 251 = 1.
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>(i * 7 % 251);
    // Peers read the header's name (code page 437), not the UTF-16 field: an ASCII name.
    const std::string object = file("data/sub dir/evil.exe", binary);
    ::chmod(object.c_str(), 0750);
    // The stat is taken after the chmod; its modification time is what the entry's DOS time must
    // match.
    struct stat before {};
    ::stat(object.c_str(), &before);
    QuarantineArchive archive(archivePath(), kPassword);
    std::vector<std::string> stored;
    // The hook is called with each stored name; one move must report exactly the full path once.
    archive.onStoreFile = [&](const std::string& name) { stored.push_back(name); };
    move(archive, object);
    EXPECT_FALSE(fs::exists(object));
    EXPECT_EQ(stored, std::vector<std::string>{object});
    ASSERT_EQ(archive.entries().size(), 1u);
    EXPECT_EQ(archive.entries()[0].name, object);
    // The entry keeps the file's own modification time, rounded to DOS form, not the time of the
    // move.
    EXPECT_EQ(archive.entries()[0].dosDateTime, scanner::DosDateTimeOf(before.st_mtime));

    // unzip warns (exit code 1) that it strips the leading "/".
    const auto unzip = runTool(QStringLiteral("unzip"), {QStringLiteral("-P"), QString::fromStdString(kPassword),
                                                         qpath(archivePath()), QStringLiteral("-d"), qpath(sandbox.dir("u"))},
                               sandbox.root());
    EXPECT_LE(unzip.exitCode, 1) << unzip.output;
    // unzip drops the leading "/", so the copy sits under u at the path minus its first character.
    // Comparing inside EXPECT_TRUE makes a failure print the tool output, not two 70000-byte
    // buffers.
    EXPECT_TRUE(readFile(sandbox.root() / "u" / object.substr(1)) == binary) << unzip.output;
    // 7z takes the password and output folder joined to their switches, with no space between.
    const auto sevenZip = runTool(QStringLiteral("7z"), {QStringLiteral("x"), QString::fromStdString("-p" + kPassword),
                                                         QStringLiteral("-o") + qpath(sandbox.dir("7")), qpath(archivePath())},
                                  sandbox.root());
    EXPECT_EQ(sevenZip.exitCode, 0) << sevenZip.output;
    EXPECT_TRUE(readFile(sandbox.root() / "7" / object.substr(1)) == binary) << sevenZip.output;
    const auto wrong = runTool(QStringLiteral("unzip"), {QStringLiteral("-P"), QStringLiteral("wrong"), qpath(archivePath()),
                                                         QStringLiteral("-d"), qpath(sandbox.dir("w"))},
                               sandbox.root());
    // unzip's exit code is ignored; the check fails only if a byte-identical copy came out under
    // the wrong password.
    EXPECT_FALSE(fs::exists(sandbox.root() / "w" / object.substr(1)) && readFile(sandbox.root() / "w" / object.substr(1)) == binary);
}

TEST_F(QuarantineArchiveTest, TheUnicodeNameFieldHoldsTheNameInUtf16ByteForByte) {
    const std::string object = file("data/\xE2\x82\xAC.exe", "x");  // the euro sign: not in code page 437
    QuarantineArchive archive(archivePath(), kPassword);
    move(archive, object);
    const std::u16string units = QString::fromStdString(object).toStdU16String();
    std::vector<std::uint8_t> expected = {0x4E, 0x55};
    // The size counts the bytes after the two-byte id and the size itself: 4 fixed bytes, a 4-byte
    // unit count, and 2 bytes per unit. For example, a 40-unit path gives 8 + 80 = 88, written as
    // 88 then 0.
    const std::size_t size = 8 + 2 * units.size();
    expected.insert(expected.end(), {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8)});
    // The count's upper three bytes are expected to be zero, which holds while the path has fewer
    // than 256 UTF-16 units.
    expected.insert(expected.end(), {0x4E, 0x55, 0x43, 0x58, static_cast<std::uint8_t>(units.size()), 0, 0, 0});
    // Each unit is written low byte first.
    for (const char16_t unit : units)
        expected.insert(expected.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
    const platform::zip::Reader reader(archivePath());
    ASSERT_EQ(reader.entries().size(), 1u);
    // The platform reader is independent of QuarantineArchive. Exact equality also shows that no
    // other extra field is stored for the entry.
    EXPECT_EQ(reader.entries()[0].centralExtra, expected);
    EXPECT_TRUE(reader.entries()[0].encrypted());
}

TEST_F(QuarantineArchiveTest, ReplaceRestoreAndDeleteKeepTheOtherEntries) {
    const std::string a = file("data/a.exe", "first A");
    const std::string b = file("data/b.exe", "B");
    QuarantineArchive archive(archivePath(), kPassword);
    move(archive, a);
    move(archive, b);
    // Rewriting a and moving it again replaces its entry rather than adding a second one; the new
    // entry goes last, hence b before a.
    file("data/a.exe", "second A");
    move(archive, a);
    EXPECT_EQ(names(archive), (std::vector<std::string>{b, a}));

    EXPECT_EQ(restoreOne(archive, a), Restore::Restored);
    EXPECT_EQ(readFile(a), "second A");
    EXPECT_EQ(names(archive), std::vector<std::string>{b});
    // Once restored, the name is no longer held, so a second restore reports Missing rather than a
    // failure.
    EXPECT_EQ(restoreOne(archive, a), Restore::Missing);

    move(archive, a);
    // Removing twice gives Removed, then Missing; results are one per name, in the order asked.
    EXPECT_EQ(archive.remove({b}), std::vector<Remove>{Remove::Removed});
    EXPECT_EQ(archive.remove({b}), std::vector<Remove>{Remove::Missing});
    EXPECT_EQ(names(archive), std::vector<std::string>{a});
    // Removing b left a's entry whole, and it still restores with the newer content.
    EXPECT_EQ(restoreOne(archive, a), Restore::Restored);
    EXPECT_EQ(readFile(a), "second A");
}

// On a full file system the results say what the archive still holds.
TEST_F(QuarantineArchiveTest, OnAFullFileSystemTheResultsSayWhatTheArchiveHolds) {
    SKIP_WITHOUT_SMALL_FILE_SYSTEM();
    // A 1 MiB file system is placed under app only. The data folder stays outside it, so files can
    // still be written back when the archive has no room.
    testing_support::SmallFileSystem small(app, 1024 * 1024);
    const std::string a = file("data/a.exe", "A"), b = file("data/b.exe", "B"), c = file("data/c.exe", "C");
    QuarantineArchive archive(archivePath(), kPassword);
    move(archive, a);
    move(archive, b);
    small.Fill();
    // A failed move leaves the file on disk untouched.
    EXPECT_EQ(move(archive, c), QuarantineArchive::MoveResult::Failed);
    EXPECT_EQ(readFile(c), "C");
    // a could not be removed; c was never stored, so it is Missing, not Failed.
    EXPECT_EQ(archive.remove({a, c}), (std::vector<Remove>{Remove::Failed, Remove::Missing}));
    // b is written back to data, but the archive cannot be rewritten without it, so the entry
    // stays and the result is NotRemoved.
    EXPECT_EQ(archive.restore({b, c}), (std::vector<Restore>{Restore::NotRemoved, Restore::Missing}));
    // lastFailure carries the system's own text for the full disk.
    EXPECT_NE(archive.lastFailure().find("No space left on device"), std::string::npos) << archive.lastFailure();
    EXPECT_EQ(readFile(b), "B");  // written back whole all the same
    EXPECT_EQ(names(archive), (std::vector<std::string>{a, b}));

    small.Free();
    EXPECT_EQ(archive.remove({a}), std::vector<Remove>{Remove::Removed});
    // The second list lets b replace the file already at its name; since b was written back
    // earlier, a plain restore would return Kept.
    EXPECT_EQ(archive.restore({b}, {b}), std::vector<Restore>{Restore::Restored});
    EXPECT_TRUE(names(archive).empty());
}

TEST_F(QuarantineArchiveTest, RestoreCreatesFoldersReplacesReadOnlyFilesAndSetsModeAndTime) {
    for (const FileSystem fileSystem : {FileSystem::Local, FileSystem::NoRenameFlags}) {
        const SimulatedFileSystem simulated(fileSystem);
        // Each file system kind gets its own folder, "data/0" and "data/1", so the two runs share
        // no paths.
        const std::string folder = "data/" + std::to_string(static_cast<int>(fileSystem));
        const std::string object = file(folder + "/deep/er/x.exe", "content");
        ::chmod(object.c_str(), 0700);
        // The time is set 50 hours back, so a restore that stamps the current time cannot pass.
        // The 2-second tolerance matches DOS times, which step in two seconds.
        const fs::file_time_type when = fs::last_write_time(object) - std::chrono::hours(50);
        fs::last_write_time(object, when);
        QuarantineArchive archive(archivePath(), kPassword);
        move(archive, object);
        // The whole deep/er chain is deleted, so restore must create both folders.
        fs::remove_all(sandbox.root() / folder / "deep");
        ASSERT_EQ(restoreOne(archive, object), Restore::Restored);
        EXPECT_EQ(readFile(object), "content");
        // Mode 0700, as set before the move, comes back with the content.
        EXPECT_EQ(fs::status(object).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_LE(std::chrono::abs(fs::last_write_time(object) - when), std::chrono::seconds(2));

        move(archive, object);
        file(folder + "/deep/er/x.exe", "newer");
        ::chmod(object.c_str(), 0444);
        // A file at the name is kept, with the entry, unless the caller lets it be replaced.
        EXPECT_EQ(restoreOne(archive, object), Restore::Kept);
        EXPECT_EQ(readFile(object), "newer");
        EXPECT_EQ(names(archive), std::vector<std::string>{object});
        // Listing the name in the second argument lets restore replace the file, even though it is
        // read-only.
        ASSERT_EQ(archive.restore({object}, {object}), std::vector<Restore>{Restore::Restored});
        EXPECT_EQ(readFile(object), "content");
        // Exactly one entry remains in the folder: no temporary name is left behind under either
        // file system kind.
        EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.root() / folder / "deep/er"), {}), 1);  // no temporary left
    }

    // Neither way: the entry stays, and the failure says what was refused.
    const SimulatedFileSystem simulated(FileSystem::NoRenameFlagsNoLinks);
    const std::string object = file("data/nolinks/x.exe", "content");
    QuarantineArchive archive(archivePath(), kPassword);
    // Neither a rename with flags nor a hard link is available here.
    move(archive, object);
    EXPECT_EQ(restoreOne(archive, object), Restore::Failed);
    EXPECT_NE(archive.lastFailure().find("refuses both"), std::string::npos) << archive.lastFailure();
    EXPECT_EQ(names(archive), std::vector<std::string>{object});
    // The target folder stays empty, so a failed restore leaves no partial file.
    EXPECT_TRUE(fs::is_empty(sandbox.root() / "data/nolinks"));
}

TEST_F(QuarantineArchiveTest, HostileEntryNamesAreRefusedAndKept) {
    // Any absolute name is accepted, even with bytes that are not UTF-8, tabs, newlines,
    // backslashes or an empty component. Relative names, "." or ".." components, a NUL byte, the
    // bare root, a trailing slash and a drive prefix are refused. The NUL case is built with an
    // explicit length of 8, since the literal alone would stop at the NUL.
    const std::pair<std::string, bool> cases[] = {
        {"/opt/x.exe", true},           {"/opt/sub dir/\xC3\xA9.exe", true},  {"/opt/bad\xff\xfe.com", true},
        {"/opt//x", true},              {"/opt/x\\..\\y", true},            {"/opt/x\ty", true},
        {"/opt/x\ny", true},           {"opt/x.exe", false},                 {"/opt/../etc/x", false},
        {"/opt/./x", false},            {"/opt/..", false},                   {std::string("/opt/x\0y", 8), false},
        {"/", false},                   {"/opt/", false},                     {"C:/x.exe", false},
    };
    for (const auto& [name, restorable] : cases) EXPECT_EQ(scanner::IsRestorableName(name), restorable) << name;

    const std::string target = (sandbox.root() / "escaped").string();
    // The ".." in the name resolves to "escaped" beside data, outside any folder the entry should
    // reach.
    const std::string hostile = (sandbox.root() / "data/../escaped").string();
    platform::zip::createEmptyArchive(archivePath());
    // The entry is written straight through the platform writer, bypassing move, so the archive
    // holds a name that move itself would not produce.
    platform::zip::updateArchive(archivePath(), {}, {{hostile, {'x'}, 0x5A8C6B21, 0x20, scanner::UnicodeNameField(hostile)}},
                                 {kPassword, 1});
    QuarantineArchive archive(archivePath(), kPassword);
    std::vector<std::string> failures;
    archive.onFailure = [&](const std::string& name, const std::string&) { failures.push_back(name); };
    // Refused: nothing is created at the target, onFailure reports the name exactly once, and the
    // entry is kept.
    EXPECT_EQ(restoreOne(archive, hostile), Restore::Refused);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(failures, std::vector<std::string>{hostile});
    EXPECT_EQ(names(archive), std::vector<std::string>{hostile});
}

TEST_F(QuarantineArchiveTest, AnInfoZipArchiveListsAndRestores) {
    const std::string object = file("data/z.exe", "made by zip");
    // zip keeps no leading "/"; zipnote gives the entry the full path.
    ASSERT_EQ(runTool(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-e"), QStringLiteral("-P"),
                                              QString::fromStdString(kPassword), qpath(archivePath()), qpath(object)},
                      sandbox.root()).exitCode, 0);
    // A zipnote script: the "@ name" line selects the entry stored without its leading "/", and
    // the "@=name" line renames it to the absolute path.
    const std::string note = sandbox.writeFile("note", "@ " + object.substr(1) + "\n@=" + object + "\n").string();
    QProcess zipnote;
    // zipnote reads the script from standard input; -w writes the renames back into the archive.
    zipnote.setStandardInputFile(QString::fromStdString(note));
    zipnote.start(QStringLiteral("zipnote"), {QStringLiteral("-w"), qpath(archivePath())});
    ASSERT_TRUE(zipnote.waitForFinished());
    ASSERT_EQ(zipnote.exitCode(), 0);
    // The original is removed so restore finds the name free.
    fs::remove(object);

    QuarantineArchive archive(archivePath(), kPassword);
    // An archive made by another tool is listed under the full path.
    EXPECT_EQ(names(archive), std::vector<std::string>{object});
    EXPECT_EQ(restoreOne(archive, object), Restore::Restored);
    EXPECT_EQ(readFile(object), "made by zip");
    EXPECT_TRUE(archive.entries().empty());
}

TEST_F(QuarantineArchiveTest, AWrongPasswordFailsTheRestoreAndKeepsTheEntry) {
    const std::string object = file("data/a.exe", "A");
    {
        // The writer's scope ends before the second open, so its lock is released.
        QuarantineArchive writer(archivePath(), kPassword);
        move(writer, object);
    }
    QuarantineArchive archive(archivePath(), "not the password");
    // Decryption fails with the wrong password: nothing is written and the entry stays.
    EXPECT_EQ(restoreOne(archive, object), Restore::Failed);
    EXPECT_FALSE(fs::exists(object));
    EXPECT_EQ(names(archive), std::vector<std::string>{object});
}

TEST_F(QuarantineArchiveTest, WhileAnotherHolderHasTheLockTheArchiveIsReadOnly) {
    const std::string object = file("data/a.exe", "A");
    QuarantineArchive first(archivePath(), kPassword);
    move(first, object);
    // first keeps the lock until the test ends, so second opens read-only but still lists the
    // entries.
    QuarantineArchive second(archivePath(), kPassword);
    EXPECT_TRUE(first.writable());
    EXPECT_FALSE(second.writable());
    EXPECT_EQ(names(second), std::vector<std::string>{object});
    const std::string other = file("data/b.exe", "B");
    // Every call that would change the archive throws ZipError instead of returning a result.
    EXPECT_THROW(move(second, other), platform::zip::ZipError);
    EXPECT_THROW(second.remove({object}), platform::zip::ZipError);
    EXPECT_THROW(restoreOne(second, object), platform::zip::ZipError);
    EXPECT_TRUE(fs::exists(other));
    EXPECT_FALSE(fs::exists(object));  // a refused restore writes nothing
    // first still holds the entry, so nothing second attempted touched the archive.
    EXPECT_EQ(names(first), std::vector<std::string>{object});
}


namespace names_and_swaps {

using scanner::OpenFinding;

// The same fixture, under a separate name for the name and swap tests.
class QuarantineNamesTest : public QuarantineArchiveTest {};

TEST_F(QuarantineNamesTest, EveryNameRoundTripsByteForByte) {
    const std::string kNames[] = {
        "bad\xff\xfe.com",                   // not UTF-8
        "caf\xe9.exe",                       // Latin-1
        "sur\xed\xa0\x80.exe",               // an encoded surrogate: not UTF-8 either
        "\xe2\x82\xac.exe",                  // UTF-8 outside code page 437
        std::string(246, 'n') + ".exe",      // 250 bytes: no room for a longer temporary name
        "tab\there.exe", "back\\slash.exe", "new\nline.exe",
    };
    QuarantineArchive archive(archivePath(), kPassword);
    std::vector<std::string> paths;
    // Each name is written and moved in turn; ASSERT stops at the first one that does not move.
    for (const std::string& name : kNames) {
        paths.push_back(file("data/" + name, "content of " + name));
        ASSERT_EQ(move(archive, paths.back()), QuarantineArchive::MoveResult::Moved) << name;
        EXPECT_FALSE(fs::exists(paths.back())) << name;
    }
    // Entry names match the on-disk paths byte for byte, in move order.
    EXPECT_EQ(names(archive), paths);
    // All names are restored in one call; results are indexed like the input.
    const auto results = archive.restore(paths);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(results[i], Restore::Restored) << kNames[i];
        EXPECT_EQ(readFile(paths[i]), "content of " + kNames[i]);
    }
    EXPECT_TRUE(archive.entries().empty());
}

// Each case sets up a tree, reports one path as the scan's finding, may change the tree before
// repair, and says what the archive must end up holding.
struct Swap {
    const char* what;
    std::function<void(const fs::path& root)> before;  // before the scan
    const char* finding;                                 // the path the scan reported, under root
    std::function<void(const fs::path& root)> after;   // between the scan and Repair
    const char* stored;                                  // what Repair stores, under root; null: refused
};

// The finding's digest is taken over this content.
const std::string kMalware = "malware content";

void Write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of the statement.
    std::ofstream(path, std::ios::binary) << content;
}

// The first three cases must be refused: a swapped link, a swapped folder and changed content. In
// the last two, a link the scan followed leads to the real file, which is stored under its real
// path.
const Swap kSwaps[] = {
    {"a file swapped for a link to a private file outside",
     [](const fs::path& r) {
         Write(r / "tree/evil.exe", kMalware);
         Write(r / "outside/secret", "secret");
         // The secret is made owner-only, so a link to it could expose a file its owner did not
         // share.
         fs::permissions(r / "outside/secret", fs::perms::owner_read | fs::perms::owner_write);
     },
     "tree/evil.exe",
     [](const fs::path& r) {
         fs::remove(r / "tree/evil.exe");
         fs::create_symlink(r / "outside/secret", r / "tree/evil.exe");
     },
     nullptr},
    {"a folder swapped for a link to another folder",
     [](const fs::path& r) {
         Write(r / "tree/sub/evil.exe", kMalware);
         Write(r / "outside/sub/evil.exe", "innocent");
     },
     "tree/sub/evil.exe",
     [](const fs::path& r) {
         // The original folder is kept as "old", so the scanned content still exists, just no
         // longer at the reported path.
         fs::rename(r / "tree/sub", r / "tree/old");
         fs::create_symlink(r / "outside/sub", r / "tree/sub");
     },
     nullptr},
    {"content changed", [](const fs::path& r) { Write(r / "tree/evil.exe", kMalware); }, "tree/evil.exe",
     [](const fs::path& r) { Write(r / "tree/evil.exe", "innocent"); }, nullptr},
    {"a link to the file, followed by the scan",
     [](const fs::path& r) {
         Write(r / "real/evil.exe", kMalware);
         fs::create_directories(r / "tree");
         fs::create_symlink(r / "real/evil.exe", r / "tree/link.exe");
     },
     "tree/link.exe", [](const fs::path&) {}, "real/evil.exe"},
    {"a link to its folder, followed by the scan",
     [](const fs::path& r) {
         Write(r / "real/evil.exe", kMalware);
         fs::create_directories(r / "tree");
         fs::create_symlink(r / "real", r / "tree/dir");
     },
     "tree/dir/evil.exe", [](const fs::path&) {}, "real/evil.exe"},
};

TEST_F(QuarantineNamesTest, RepairMovesOnlyTheContentTheScanFound) {
    for (const Swap& swap : kSwaps) {
        SCOPED_TRACE(swap.what);
        const fs::path root = sandbox.dir(std::string("swap ") + swap.what);
        swap.before(root);
        const std::string finding = (root / swap.finding).string();
        // The digest is taken after the setup and before the swap: it is what the scan saw.
        const std::string digest = common::GetFileMD5Hex(finding, -1);
        swap.after(root);
        // A snapshot of every regular file, not following links, proves that a refused finding
        // changes nothing on disk.
        std::map<std::string, std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && !entry.is_symlink()) before[entry.path().string()] = readFile(entry.path());

        auto opened = OpenFinding(finding, digest, scanner::kQuarantineSizeLimit);
        if (!swap.stored) {
            ASSERT_FALSE(opened);
            // gone is false because something still exists at the path; only a vanished file sets
            // it.
            EXPECT_FALSE(opened.error().gone);
            for (const auto& [path, content] : before) EXPECT_EQ(readFile(path), content) << path;
            continue;
        }
        ASSERT_TRUE(opened) << opened.error().reason;
        QuarantineArchive archive(archivePath(), kPassword);
        ASSERT_EQ(archive.move(*opened), QuarantineArchive::MoveResult::Moved);
        const std::string stored = (root / swap.stored).string();
        EXPECT_EQ(names(archive), std::vector<std::string>{stored});
        EXPECT_FALSE(fs::exists(stored));
        // symlink_status tests the link itself, so a link left dangling would still count as
        // existing.
        EXPECT_FALSE(fs::exists(fs::symlink_status(finding)));  // a link that led to it goes too
        // The entry is removed so the next case's archive, at the same path, starts empty.
        archive.remove({stored});
    }
    fs::remove((sandbox.root() / "gone").string());
    // A path with nothing on it is reported as gone, whatever digest is given.
    const auto gone = OpenFinding((sandbox.root() / "gone").string(), common::MD5Hex({}), scanner::kQuarantineSizeLimit);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().gone);
}

TEST_F(QuarantineNamesTest, RestoreFollowsNoLinkedFolderAndDropsSetuidBits) {
    const std::string through = file("h/symdir/through.txt", "through");
    const std::string program = file("h/setuid.bin", "program");
    ::chmod(program.c_str(), 06755);
    QuarantineArchive archive(archivePath(), kPassword);
    move(archive, through);
    move(archive, program);
    fs::remove(sandbox.root() / "h/symdir");
    // After the move, the folder is replaced by a link to outside.
    fs::create_symlink(sandbox.dir("outside"), sandbox.root() / "h/symdir");
    // through fails because restore will not write through the linked folder; program still
    // restores.
    EXPECT_EQ(archive.restore({through, program}), (std::vector<Restore>{Restore::Failed, Restore::Restored}));
    EXPECT_FALSE(fs::exists(sandbox.root() / "outside/through.txt"));
    EXPECT_EQ(names(archive), std::vector<std::string>{through});
    // Masked with perms::mask, the mode must be exactly 0755: the setuid and setgid bits are
    // dropped, the rest kept.
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::mask,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                  fs::perms::others_exec);
}

}  // namespace names_and_swaps

}  // namespace
