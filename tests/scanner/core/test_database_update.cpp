// The update package, the update file and its records, and the program
// update's files.
#include "scanner/core/database_update.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/malware_db.h"
#include "scanner/core/program_update.h"
#include "tests/support/helper_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/small_file_system.h"
#include "tests/support/zip_tool.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;

// The password the package is zipped with and unpacked with.
constexpr const char* kPassword = "Tq#4xLp7@Ka2Vd9F";
// Enough records that the reader loop gets many rounds while the helper is still writing.
constexpr int kUpdateRecords = 3000;

// 100000000 + i keeps every signature at 12 characters and distinct, e.g. Sig(0) is
// "SIG100000000", above the 10-character minimum.
std::string Sig(int i) { return "SIG" + std::to_string(100000000 + i); }

// Helper process: applies an update of kUpdateRecords "+" lines, version
// "2", to the database file args[0]; killed after args[1] records when given.
int applyUpdate(const std::vector<std::string>& args) {
    std::vector<std::string> lines{"2"};
    for (int i = 0; i < kUpdateRecords; ++i) lines.push_back("+,Trojan,Linux,N,a," + Sig(i));
    // -1 when no count is given, so the pre-increment never equals it and the update runs to the
    // end.
    const int killAfter = args.size() > 1 ? std::stoi(args[1]) : -1;
    int stored = 0;
    const auto counts = scanner::ApplyUpdateFile(args.at(0), "pw", lines, lines.front(), [](int) {}, [&] {
        // Called once per stored record; SIGKILL ends the process mid-update without any cleanup.
        if (++stored == killAfter) ::kill(::getpid(), SIGKILL);
    });
    // Exit status 0 only if every record was added.
    return counts.added == kUpdateRecords ? 0 : 1;
}
// Registered during static initialization, so HelperProcess can run "apply-update" in a child
// process.
const bool kApplyRegistered = testing_support::RegisterHelper("apply-update", applyUpdate);

class UpdatePackageTest : public ::testing::Test {
protected:
    // A package of the files under "pack/" (zip -P), unpacked into "out/".
    int unpack(const std::vector<std::string>& names, const std::string& password = kPassword,
               bool storeLinks = false) {
        ZipFiles(names, storeLinks);
        const auto result = scanner::UnpackUpdatePackage(package(), password, out);
        // An empty failure text is expected even when nothing is written, such as with a wrong
        // password.
        EXPECT_EQ(result.failure, "");
        return result.written;
    }
    void ZipFiles(const std::vector<std::string>& names, bool storeLinks = false) {
        testing_support::ZipFiles(sandbox.dir("pack"), names, package(), kPassword, storeLinks);
    }
    std::string package() const { return (sandbox.root() / "dbupdate.zip").string(); }

    testing_support::Sandbox sandbox;
    // Joined by plain concatenation below, so dirString's result ends with a separator.
    std::string out = sandbox.dirString("out");
};

TEST_F(UpdatePackageTest, UnpacksThePasswordProtectedPackageIntoTheFolder) {
    sandbox.writeFile("pack/update.7.dat", "7\r\n+,a,b,c,d,0123456789AB\r\n");
    sandbox.writeFile("pack/sub/readme.txt", "more");
    // A member in a subfolder is written into the matching subfolder under out.
    EXPECT_EQ(unpack({"update.7.dat", "sub/readme.txt"}), 2);
    EXPECT_EQ(readFile(out + "update.7.dat"), "7\r\n+,a,b,c,d,0123456789AB\r\n");
    EXPECT_EQ(readFile(out + "sub/readme.txt"), "more");
}

TEST_F(UpdatePackageTest, AWrongPasswordOrAForeignFileUnpacksNothing) {
    sandbox.writeFile("pack/update.7.dat", "7\r\n");
    EXPECT_EQ(unpack({"update.7.dat"}, "wrong password"), 0);
    sandbox.writeFile("not-a-zip", "plain text");
    // Neither a file that is not a zip nor a missing package writes anything.
    EXPECT_EQ(scanner::UnpackUpdatePackage((sandbox.root() / "not-a-zip").string(), kPassword, out).written, 0);
    EXPECT_EQ(scanner::UnpackUpdatePackage((sandbox.root() / "missing.zip").string(), kPassword, out).written, 0);
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(UpdatePackageTest, MembersThatWouldLeaveTheFolderArePassedOver) {
    sandbox.writeFile("pack/xx/escape.dat", "climbs");
    sandbox.writeFile("pack/xabsolute.dat", "absolute");
    sandbox.writeFile("pack/update.1.dat", "1\r\n");
    fs::create_symlink("/etc/passwd", sandbox.root() / "pack" / "link.dat");
    ZipFiles({"xx/escape.dat", "xabsolute.dat", "link.dat", "update.1.dat"}, true);
    testing_support::RenameMember(package(), "xx/escape.dat", "../escape.dat");
    // Renamed after zipping, since zip itself stores neither a ".." name nor an absolute one.
    testing_support::RenameMember(package(), "xabsolute.dat", "/absolute.dat");
    // A link already in the folder is not written through.
    fs::create_symlink(sandbox.root() / "outside.dat", fs::path(out) / "update.1.dat");

    const auto unpacked = scanner::UnpackUpdatePackage(package(), kPassword, out);
    EXPECT_EQ(unpacked.written, 0);
    EXPECT_EQ(unpacked.failure, "");  // passed over, not failed
    EXPECT_FALSE(fs::exists(sandbox.root() / "escape.dat"));
    EXPECT_FALSE(fs::exists("/absolute.dat"));
    EXPECT_FALSE(fs::exists(sandbox.root() / "outside.dat"));
    EXPECT_FALSE(fs::exists(fs::path(out) / "link.dat"));
}

TEST_F(UpdatePackageTest, AMemberAboveTheArchiveLimitIsUnpackedWithinThePackageBound) {
    sandbox.writeFile("pack/update.16.dat", "16\r\n" + std::string(16 << 20, 'x'));
    sandbox.writeFile("pack/second.bin", std::string(1 << 20, 'y'));
    ZipFiles({"update.16.dat", "second.bin"});
    // 16,777,220 bytes fit within the bound of 16,778,216; adding second.bin's 1,048,576 would
    // exceed it.
    EXPECT_EQ(scanner::UnpackUpdatePackage(package(), kPassword, out, (16 << 20) + 1000).written, 1);
    EXPECT_EQ(fs::file_size(out + "update.16.dat"), (16u << 20) + 4);
    EXPECT_FALSE(fs::exists(out + "second.bin"));  // past the bound of all members together
}

TEST_F(UpdatePackageTest, AMemberThatDoesNotFitIsRemovedAndEndsTheUnpackingWithTheCause) {
    // Skipped where a size-limited file system cannot be set up.
    SKIP_WITHOUT_SMALL_FILE_SYSTEM();
    sandbox.writeFile("pack/a.txt", "fits");
    sandbox.writeFile("pack/update.7.dat", "7\r\n" + std::string(2 << 20, ';') + "\r\n+,a,b,c,d,0123456789AB\r\n");
    sandbox.writeFile("pack/z.txt", "after");
    ZipFiles({"a.txt", "update.7.dat", "z.txt"});
    // out holds only 1 MiB, so the update file of over 2 MiB fails after a.txt has been written.
    const testing_support::SmallFileSystem small(out, 1 << 20);
    const auto unpacked = scanner::UnpackUpdatePackage(package(), kPassword, out);
    EXPECT_EQ(unpacked.written, 1);
    EXPECT_EQ(unpacked.failure, "cannot unpack update.7.dat: No space left on device");
    // The partly written update file is deleted, and z.txt is never tried.
    EXPECT_EQ(scanner::FindUpdateFile(out), "");
    EXPECT_FALSE(fs::exists(out + "z.txt"));
}

TEST_F(UpdatePackageTest, EachRunUnpacksIntoAPrivateFolderOfItsOwnThatGoesWithIt) {
    const std::string parent = sandbox.dirString("app");
    std::string first;
    {
        const scanner::UnpackFolder folder(parent);
        first = folder.path();
        ASSERT_TRUE(first.starts_with(parent + "dbupdate.")) << first;
        // Only the owner may enter the folder.
        EXPECT_EQ(fs::status(first).permissions(), fs::perms::owner_all);
        // path() ends with a separator, so parent_path() is the folder itself, and the update file
        // lands inside it.
        sandbox.writeFile("app/" + fs::path(first).parent_path().filename().string() + "/update.1.dat", "1\r\n");
        // Another run meanwhile finds nothing of this one's.
        const scanner::UnpackFolder second(parent);
        EXPECT_NE(second.path(), first);
        EXPECT_EQ(scanner::FindUpdateFile(second.path()), "");
    }
    // The folder and its contents go when the UnpackFolder object is destroyed.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::is_empty(parent));
    // A missing parent gives an empty path.
    EXPECT_EQ(scanner::UnpackFolder((sandbox.root() / "missing/").string()).path(), "");
}

TEST(UpdateFile, TheFirstListedMatchIsTaken) {
    testing_support::Sandbox sandbox;
    const std::string folder = sandbox.dirString("cwd");
    EXPECT_EQ(scanner::FindUpdateFile(folder), "");
    sandbox.dir("cwd/update.dir.dat");
    sandbox.writeFile("cwd/update.dat", "no middle part");
    sandbox.writeFile("cwd/myupdate.1.dat", "prefix");
    // Only a regular file named "update.<part>.dat" counts: a directory, a name without a middle
    // part and a longer prefix do not.
    EXPECT_EQ(scanner::FindUpdateFile(folder), "");
    sandbox.writeFile("cwd/update.1.dat", "");
    sandbox.writeFile("cwd/update.2.dat", "");
    const std::string first = scanner::FindUpdateFile(folder);
    // With two matches, either one may come back, as the listing order decides.
    EXPECT_TRUE(first == folder + "update.1.dat" || first == folder + "update.2.dat") << first;
}

TEST(UpdateFile, LinesEndWithCrLfLfOrCrAndAByteOrderMarkChoosesTheEncoding) {
    testing_support::Sandbox sandbox;
    const auto lines = [&](const std::string& content) {
        return scanner::ReadTextLines(sandbox.writeFile("f.dat", content).string());
    };
    using Lines = std::vector<std::string>;
    // "\r\n" followed by "\r\n" gives an empty line, a last line without an ending is kept, and a
    // final ending adds no empty line.
    EXPECT_EQ(lines("v1\r\na\nb\rc\r\n\r\nd"), (Lines{"v1", "a", "b", "c", "", "d"}));
    EXPECT_EQ(lines(""), Lines{});
    // A UTF-8 byte order mark is dropped.
    EXPECT_EQ(lines("\xEF\xBB\xBFv\xC3\xA9\r\n"), (Lines{"v\xC3\xA9"}));
    // The length is given because the text holds NULs; a UTF-16LE mark makes the lines come back
    // as UTF-8.
    EXPECT_EQ(lines(std::string("\xFF\xFEv\0\r\0\n\0x\0", 10)), (Lines{"v", "x"}));
    EXPECT_EQ(scanner::ReadTextLines((sandbox.root() / "missing").string()), Lines{});
}

TEST(UpdateFile, RecordLinesAreAppliedInOrderWithTheProgress) {
    testing_support::Sandbox sandbox;
    const std::string file = (sandbox.root() / "malware.abs").string();
    common::MalwareDatabase::create(file, "pw", "1");
    common::MalwareDatabase db(file, "pw", false);
    const std::vector<std::string> lines = {
        "2.0",
        "+,Trojan,Linux,A,a,0123456789",     // 10 characters: nothing
        "+,Trojan,Linux,A,a,0123456789A",    // 11: added
        "+,Virus,X,Y,Z,0123456789a",         // present in another case: nothing
        "=,Worm,Win32,B,b,0123456789A",      // changed
        "=,Worm,Win32,B,b,FFFFFFFFFFFFFFFF",  // missing: nothing
        "-,,,,,EEEEEEEEEEEEEEEE",            // missing: nothing
        "+,Trojan,x",                        // sig "x": too short
        "+,a,b,c,d,sig,with,commas",         // added, commas kept
        "",
        "-,,,,,sig,with,commas",             // removed
    };
    std::vector<int> percents;
    int stored = 0;
    const auto counts = scanner::ApplyUpdateLines(
        db, lines, [&](int percent) { percents.push_back(percent); }, [&] { ++stored; });
    EXPECT_EQ(counts.added, 2);
    EXPECT_EQ(counts.removed, 1);
    EXPECT_EQ(stored, 3);
    // One call per line after the version, the empty line included, at index*100/size over all 11
    // lines: 1*100/11=9 up to 10*100/11=90.
    EXPECT_EQ(percents, (std::vector<int>{9, 18, 27, 36, 45, 54, 63, 72, 81, 90}));
    EXPECT_EQ(db.recordCount(), 1);
    // Lookup ignores case, and "=" replaced the detection fields but kept the stored signature.
    const auto record = db.find("0123456789a");
    ASSERT_TRUE(record);
    EXPECT_EQ(common::DetectionName(*record), "Worm.Win32.B.b");
    EXPECT_EQ(record->sig, "0123456789A");
    EXPECT_EQ(db.version(), "1");  // the version row is the caller's
    EXPECT_EQ(scanner::UpdateProgressPercent(1, 3), 33);
    // Truncated: 100/3 gives 33 and 200/3 gives 66.
    EXPECT_EQ(scanner::UpdateProgressPercent(2, 3), 66);
}

TEST(UpdateFile, AReaderKeepsTheWholeOldFileWhileAnUpdateRunsAndTakesTheNewOneOnceInPlace) {
    testing_support::Sandbox sandbox;
    const std::string file = (sandbox.root() / "malware.abs").string();
    common::MalwareDatabase::create(file, "pw", "1");
    common::MalwareDatabase reader(file, "pw", true);
    testing_support::HelperProcess updater("apply-update", {file});
    bool reopened = false;
    int lookups = 0;
    while (updater.running()) {
        // Accumulated, because reopenIfChanged reports a change only on the call that takes it.
        reopened = reader.reopenIfChanged() || reopened;
        const auto count = reader.recordCount();
        // Each round sees either no records or all 3000, never a part.
        EXPECT_TRUE(count == (reopened ? kUpdateRecords : 0)) << count;  // never a file half written
        EXPECT_EQ(reader.find(Sig(kUpdateRecords - 1)).has_value(), reopened);
        ++lookups;
    }
    EXPECT_EQ(updater.wait(), 0);
    reopened = reader.reopenIfChanged() || reopened;
    EXPECT_TRUE(reopened) << lookups << " rounds";
    EXPECT_EQ(reader.recordCount(), kUpdateRecords);
    EXPECT_EQ(reader.version(), "2");
    // With no further change, nothing is reopened.
    EXPECT_FALSE(reader.reopenIfChanged());
}

TEST(UpdateFile, AnUpdateEndedEarlyThrowsWhatEndedIt) {
    testing_support::Sandbox sandbox;
    const std::string file = (sandbox.root() / "malware.abs").string();
    common::MalwareDatabase::create(file, "pw", "1");
    const std::vector<std::string> lines = {"2", "+,Trojan,Linux,N,a,0123456789AB", "+,Trojan,Linux,N,a,0123456789AC"};
    int lineCount = 0;
    try {
        scanner::ApplyUpdateFile(file, "pw", lines, "2", [&](int) {
            // What ends the run also leaves nothing to put in place.
            if (++lineCount == 2) {
                fs::remove(file + ".new");
                throw std::runtime_error("the first cause");
            }
        }, [] {});
        ADD_FAILURE() << "not ended";
    } catch (const std::runtime_error& e) {
        // The callback's exception reaches the caller unchanged.
        EXPECT_STREQ(e.what(), "the first cause");
    }
    // The original file, still at version "1", stays in place.
    EXPECT_EQ(common::MalwareDatabase(file, "pw", true).version(), "1");
}

TEST(UpdateFile, AKilledUpdateLeavesTheFileWholeAndTheNextOneRunsInFull) {
    testing_support::Sandbox sandbox;
    const std::string file = (sandbox.root() / "malware.abs").string();
    common::MalwareDatabase::create(file, "pw", "1");
    // Set to 0644 so the test can check that the replaced file keeps these permissions.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    const std::string before = readFile(file);
    testing_support::HelperProcess killed("apply-update", {file, "1000"});
    // Killed after 1000 records; wait() reports -1 for a process ended by a signal, and the file
    // is byte for byte as before.
    EXPECT_EQ(killed.wait(), -1);
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(common::MalwareDatabase(file, "pw", true).version(), "1");

    testing_support::HelperProcess updater("apply-update", {file});
    // Whatever the killed run left behind does not stop a full update.
    EXPECT_EQ(updater.wait(), 0);
    common::MalwareDatabase updated(file, "pw", true);
    EXPECT_EQ(updated.recordCount(), kUpdateRecords);
    EXPECT_EQ(updated.version(), "2");
    // Readable by every user as before, and nothing left beside it.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(sandbox.root())) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    // Only the database and its lock file remain beside the sandbox's home; no temporary file is
    // left over.
    EXPECT_EQ(names, (std::vector<std::string>{"home", "malware.abs", "malware.abs.lock"}));
}

TEST(UpdateRequest, TheVersionIsPercentEncodedSoTheServerReceivesItExactly) {
    const std::pair<const char*, const char*> cases[] = {
        {"1 & 2", "1%20%26%202"}, {"a#b+c%d=e", "a%23b%2Bc%25d%3De"}, {"2026.12.12-1_x~", "2026.12.12-1_x~"}};
    for (const auto& [version, query] : cases)
        EXPECT_EQ(scanner::DatabaseUpdateUrl("h:8443", version),
                  std::string("https://h:8443/norvask6/dbupdate.php?dbversion=") + query);
    EXPECT_EQ(scanner::ProgramUpdateUrl("h", "update.info"), "https://h/nvk6update/update.info");
}

TEST(ProgramUpdateFiles, RemoteHashIsLineZeroAsItStands) {
    testing_support::Sandbox sandbox;
    const auto hash = [&](const std::string& content) {
        return scanner::ReadRemoteHash(sandbox.writeFile("update.info", content).string());
    };
    // The first line is returned without trimming, so its trailing space stays.
    EXPECT_EQ(hash("0123ABCD \r\nignored\r\n"), "0123ABCD ");
    EXPECT_EQ(hash("abcdef"), "abcdef");
    // An empty or missing file gives the text "no update found", but a file starting with a line
    // break gives an empty string.
    EXPECT_EQ(hash(""), "no update found");
    EXPECT_EQ(hash("\r\nX"), "");
    // A huge file is read no further than update.info's bound.
    EXPECT_EQ(hash(std::string(scanner::kUpdateInfoLimit + 100, 'A')).size(), scanner::kUpdateInfoLimit);
    EXPECT_EQ(scanner::ReadRemoteHash((sandbox.root() / "none").string()), "no update found");
}

TEST(ProgramUpdateFiles, OnlyAnExactNonEmptyHashVerifiesTheInstaller) {
    EXPECT_TRUE(scanner::InstallerVerified("0A1B", "0A1B"));
    // The comparison is exact: no case folding and no trimming.
    EXPECT_FALSE(scanner::InstallerVerified("0A1B", "0a1b"));
    EXPECT_FALSE(scanner::InstallerVerified("0A1B", "0A1B "));
    EXPECT_FALSE(scanner::InstallerVerified("", ""));  // an installer too large to hash
}

}  // namespace
