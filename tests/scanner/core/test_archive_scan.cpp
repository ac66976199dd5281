/*
 * Checks that ScanArchive runs each zip member through an ObjectChecker built over the fixture
 * malware database, and that it reports every verdict under the archive's own path.
 * ArchiveScanTest builds archives in the sandbox with the `zip` helpers and scans them through
 * scan(). It then reads the verdicts back from the recording sink. A single RunControl is shared
 * with the scan, so a test can stop or pause it from the sink's hook, and that hook runs on the
 * scanning thread. Heuristics are off unless a test turns them on, so a member can only make a row
 * through a signature match.
 */
#include "scanner/core/archive_scan.h"

#include <thread>

#include "platform/processes.h"
#include "scanner/core/object_checker.h"
#include "scanner/core/run_control.h"
#include "tests/scanner/core/engine_fixtures.h"

namespace {

using engine_test::md5Of;
using engine_test::zip;

class ArchiveScanTest : public engine_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Without this, a plain member could still become a row by its score; the self-extracting
        // test turns scoring back on.
        options.heuristics = false;
    }
    std::string folder() const { return (sandbox.root() / "in").string(); }
    std::string archive(const std::string& name) const { return (sandbox.root() / name).string(); }
    // A fresh checker per call, so the returned count covers only this scan; the sink is not
    // cleared between calls.
    int scan(const std::string& path) {
        scanner::ObjectChecker checker(malware(), sink, options);
        scanner::ScanArchive(path, checker, sink, control);
        return checker.scannedcount();
    }
    scanner::RunControl control;
};

TEST_F(ArchiveScanTest, MembersAreCheckedUnderTheArchivePath) {
    openDatabases({{md5Of("bad one"), "T", "W", "A", "1"}, {md5Of("bad two"), "T", "W", "B", "2"}}, {});
    file("in/a.txt", "bad one");
    file("in/b.txt", "plain");
    file("in/sub/c.txt", "plain");
    file("in/d.txt", "bad two");
    const auto path = archive("a.zip");
    zip(folder(), path, {"a.txt", "b.txt", "sub", "d.txt"}, {"-r"});
    EXPECT_EQ(scan(path), 4);  // a, b, sub/c, d; the folder entry is not a member to check
    EXPECT_EQ(sink.with("row"), (std::vector<std::string>{"row " + path + " | Infected: T.W.A.1",
                                                          "row " + path + " | Infected: T.W.B.2"}));
    // The log line carries the member's own digest, unlike the row digests checked below.
    EXPECT_EQ(sink.with("log").front(), "log Scan | " + path + ": Infected: T.W.A.1 " + md5Of("bad one"));
    // Repair checks the archive file itself, so a row carries the archive's digest.
    const std::string whole = md5Of(testing_support::readFile(path));
    EXPECT_EQ(sink.digests(), (std::vector<std::string>{whole, whole}));
}

TEST_F(ArchiveScanTest, MemberSizeLimit) {
    // Sparse files read as zeros, so this signature matches the member one byte under the limit;
    // the member exactly at the limit is skipped and not counted.
    const std::string below(scanner::kArchiveSizeLimit - 1, '\0');
    openDatabases({{md5Of(below), "Big", "W", "Z", "1"}}, {});
    engine_test::sparseFile(sandbox.root() / "in/below", scanner::kArchiveSizeLimit - 1);
    engine_test::sparseFile(sandbox.root() / "in/at", scanner::kArchiveSizeLimit);
    // The oversized member is listed first, so the single row shows the scan goes on past a
    // skipped member.
    zip(folder(), archive("big.zip"), {"at", "below"});
    EXPECT_EQ(scan(archive("big.zip")), 1);
    EXPECT_EQ(sink.with("row").size(), 1u);
}

TEST_F(ArchiveScanTest, EncryptedMembersArePassedOver) {
    openDatabases({{md5Of("bad"), "T", "W", "A", "1"}}, {});
    const auto path = makeZip("e.zip", {{"plain.txt", "bad"}});
    // The same name appends a password-protected member to e.zip; it is neither counted nor
    // reported, although its content matches.
    makeZip("e.zip", {{"locked.txt", "bad"}}, {"-P", "secret"});
    EXPECT_EQ(scan(path), 1);
    EXPECT_EQ(sink.with("row").size(), 1u);
}

TEST_F(ArchiveScanTest, AtMost1001MembersInListingOrder) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 1; i <= 1500; ++i) members.emplace_back("m" + std::to_string(i), "member " + std::to_string(i));
    // Both the 1001st and the 1002nd members match, so a single "Last" row shows the walk stops
    // after exactly 1001 members in listing order.
    openDatabases({{md5Of("member 1001"), "T", "W", "Last", "1"}, {md5Of("member 1002"), "T", "W", "Over", "1"}}, {});
    const auto path = makeZip("many.zip", members);
    EXPECT_EQ(scan(path), 1001);
    EXPECT_EQ(sink.with("row"), (std::vector<std::string>{"row " + path + " | Infected: T.W.Last.1"}));
}

TEST_F(ArchiveScanTest, StopEndsAfterTheCurrentMember) {
    openDatabases({{md5Of("bad"), "T", "W", "A", "1"}}, {});
    const auto path = makeZip("s.zip", {{"1", "bad"}, {"2", "bad"}, {"3", "bad"}});
    sink.hook = [&](const std::string& line) {
        // The hook fires while the first member's row is recorded, so the stop takes effect before
        // the second member starts.
        if (line.starts_with("row ")) control.stop();
    };
    EXPECT_EQ(scan(path), 1);
}

TEST_F(ArchiveScanTest, PauseHoldsBetweenTwoMembersUntilResumeOrStop) {
    using namespace std::chrono_literals;
    openDatabases({{md5Of("bad"), "T", "W", "A", "1"}}, {});
    const auto path = makeZip("p.zip", {{"1", "bad"}, {"2", "bad"}, {"3", "bad"}});
    for (const bool thenStop : {false, true}) {
        SCOPED_TRACE(thenStop ? "stop" : "resume");
        sink.clear();
        // Clears the stop or pause left over from the previous round.
        control.reset();
        sink.hook = [&](const std::string& line) {
            // The size check makes only the first row pause; after a resume, the later rows pass
            // through.
            if (line.starts_with("row ") && sink.with("row").size() == 1) control.pause();
        };
        int scanned = 0;
        std::thread scanning([&] { scanned = scan(path); });
        while (sink.with("row").empty()) std::this_thread::sleep_for(1ms);
        // Enough time for a scan that did not hold to record a second row.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(sink.with("row").size(), 1u);
        if (thenStop)
            control.stop();
        else
            control.resume();
        scanning.join();
        // A stop while paused ends the scan with one member; a resume lets all three finish.
        EXPECT_EQ(scanned, thenStop ? 1 : 3);
    }
}

TEST_F(ArchiveScanTest, NoArchiveNothingChecked) {
    EXPECT_EQ(scan(file("notes.zip.txt", "not an archive")), 0);
    EXPECT_EQ(scan(archive("missing.zip")), 0);
    // Neither a non-zip file nor a missing path produces any sink output at all.
    EXPECT_TRUE(sink.lines().empty());
}

TEST_F(ArchiveScanTest, SelfExtractingProgramIsScoredOncePerMember) {
    options.heuristics = true;
    options.heuristicLevel = 60;
    const auto inner = makeZip("inner.zip", {{"1", "one"}, {"2", "two"}});
    const auto path = file("setup.exe", engine_test::suspiciousPe() + testing_support::readFile(inner));
    // `zip -A` fixes the offsets of the zip data appended to the program, so the file is read as
    // an archive.
    ASSERT_EQ(platform::runProgram({"zip", "-q", "-A", path}), 0);
    EXPECT_EQ(scan(path), 2);
    // Each of the two plain members yields a row carrying the program's 3-of-5 score, 60.00, which
    // meets level 60.
    EXPECT_EQ(sink.with("row"), std::vector<std::string>(2, "row " + path + " | Suspicious (Score: 60.00)"));
}

TEST(ArchiveStep, NameTestAndSizeLimit) {
    testing_support::Sandbox sandbox;
    const auto at = [&](const std::string& name, std::uint64_t size) {
        return engine_test::sparseFile(sandbox.root() / name, size);
    };
    // The name test ignores case, but a file exactly at kArchiveSizeLimit is refused.
    EXPECT_TRUE(scanner::GoesToArchiveStep(at("a.ZIP", scanner::kArchiveSizeLimit - 1)));
    EXPECT_FALSE(scanner::GoesToArchiveStep(at("b.zip", scanner::kArchiveSizeLimit)));
    // A file inside a folder ending in ".exe.d" qualifies, whatever its own name.
    EXPECT_TRUE(scanner::GoesToArchiveStep(at("dir.exe.d/readme", 10)));
    EXPECT_FALSE(scanner::GoesToArchiveStep(at("plain.bin", 10)));
}

}  // namespace
