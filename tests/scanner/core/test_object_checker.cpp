/*
 * Exercises ObjectChecker, which checks one object against the malware database and reports
 * through the sink. CheckFile takes a path and a precomputed MD5 hex string, while CheckPath opens
 * and hashes the file itself. A digest match writes a row and then a log line. An unmatched PE
 * file may instead be scored heuristically against the configured level. scannedcount and
 * foundcount accumulate until reset, which also forgets digests kept for files already read, and
 * an optional stop flag suppresses reports for a file being read.
 */
#include "scanner/core/object_checker.h"

#include <filesystem>

#include "platform/read_only_file.h"
#include "platform/text_util.h"
#include "tests/scanner/core/engine_fixtures.h"

namespace {

using engine_test::EngineTest;
using engine_test::md5Of;

class ObjectCheckerTest : public EngineTest {
protected:
    // A new checker per call starts both counters at zero and uses the fixture's current database,
    // sink and options.
    scanner::ObjectChecker checker() { return scanner::ObjectChecker(malware(), sink, options); }
};

TEST_F(ObjectCheckerTest, MatchReportsOneRowOneLineAndNoScore) {
    const std::string pe = engine_test::suspiciousPe();
    const std::string hash = md5Of(pe);
    // Stored in lower case: the lookup ignores case.
    for (const std::string& sig : {hash, platform::text::lowerAscii(hash)}) {
        SCOPED_TRACE(sig);
        openDatabases({{sig, "Trojan", "Win32", "Agent", "a"}}, {});
        sink.clear();
        // Level 50 would pass this PE's heuristic score of 60.00, yet a digest match reports no
        // score.
        options.heuristicLevel = 50;
        const auto path = file("x/evil.exe", pe);
        auto check = checker();
        check.CheckFile(path, hash);
        // The row is written before the log line. The name joins the four database fields with
        // dots, and the log line ends with the hash as passed in.
        EXPECT_EQ(sink.lines(), (std::vector<std::string>{
                                    "row " + path + " | Infected: Trojan.Win32.Agent.a",
                                    "log Scan | " + path + ": Infected: Trojan.Win32.Agent.a " + hash}));
        EXPECT_EQ(check.scannedcount(), 1);
        EXPECT_EQ(check.foundcount(), 1);
    }
}

TEST_F(ObjectCheckerTest, UnmatchedObjectsByHeuristicsAndLevel) {
    const auto pe = file("a/setup.exe", engine_test::suspiciousPe());
    const auto text = file("a/notes.txt", "just text");
    struct Case {
        std::string path;
        bool heuristics;
        int level;
        bool found;
    };
    const Case cases[] = {
        {pe, false, 50, false},   // heuristics off: counted, nothing else
        {pe, true, 60, true},     // 60.00 reaches the level
        {pe, true, 65, false},
        {text, true, 50, false},  // no PE file, no score
        {"", true, 50, false},    // nothing at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " level " + std::to_string(c.level));
        sink.clear();
        options.heuristics = c.heuristics;
        options.heuristicLevel = c.level;
        auto check = checker();
        check.CheckFile(c.path, c.path.empty() ? "" : md5Of(engine_test::suspiciousPe()));
        EXPECT_EQ(check.scannedcount(), 1);
        EXPECT_EQ(check.foundcount(), c.found ? 1 : 0);
        if (c.found)
            EXPECT_EQ(sink.lines(), (std::vector<std::string>{"row " + c.path + " | Suspicious (Score: 60.00)",
                                                              "log Scan | " + c.path + ": Suspicious (Score: 60.00)"}));
        else
            EXPECT_TRUE(sink.lines().empty());
    }
}

// Three checks match; the fourth, with an empty hash, is counted as scanned but not found.
TEST_F(ObjectCheckerTest, CountersAddUpAndReset) {
    const std::string content = "known";
    openDatabases({{md5Of(content), "W", "X", "Y", "Z"}}, {});
    options.heuristics = false;
    auto check = checker();
    const auto path = file("known.bin", content);
    for (int i = 0; i < 3; ++i) check.CheckFile(path, md5Of(content));
    check.CheckFile(path, "");
    EXPECT_EQ(check.scannedcount(), 4);
    EXPECT_EQ(check.foundcount(), 3);
    check.reset();
    EXPECT_EQ(check.scannedcount(), 0);
    EXPECT_EQ(check.foundcount(), 0);
}

// The hook throws on the log line, so the row is already written. CheckFile must not let the
// exception out, or this case would fail.
TEST_F(ObjectCheckerTest, FailureAfterTheCountEndsTheCheckSilently) {
    const std::string content = "known";
    openDatabases({{md5Of(content), "W", "X", "Y", "Z"}}, {});
    sink.hook = [](const std::string& line) {
        if (line.starts_with("log ")) throw std::runtime_error("log failed");
    };
    auto check = checker();
    const auto path = file("known.bin", content);
    check.CheckFile(path, md5Of(content));
    EXPECT_EQ(check.scannedcount(), 1);
    EXPECT_EQ(check.foundcount(), 0);  // the count comes after the log line
    EXPECT_EQ(sink.with("row").size(), 1u);
}

TEST_F(ObjectCheckerTest, CheckPathAnswersAsCheckFileWithOneOpenAndOneRead) {
    const std::string pe = engine_test::suspiciousPe();
    const auto known = file("known.bin", "known");
    const auto program = file("setup.exe", pe);
    const auto text = file("notes.txt", "MZ but no program");
    // The sparse file is one byte over the hashing limit. Its reads are not bounded below.
    const auto large = engine_test::sparseFile(sandbox.root() / "large.exe", common::kMaxHashedFileSize + 1);
    openDatabases({{md5Of("known"), "W", "X", "Y", "Z"}}, {});
    options.heuristicLevel = 50;
    for (const auto& path : {known, program, text, large, (sandbox.root() / "missing").string()}) {
        SCOPED_TRACE(path);
        sink.clear();
        auto byHash = checker();
        // CheckFile with the digest computed separately gives the lines that CheckPath must
        // reproduce by itself.
        byHash.CheckFile(path, common::GetFileMD5Hex(path));
        const auto expected = sink.lines();
        sink.clear();
        auto byPath = checker();
        // The counters are per thread and cleared here, so only CheckPath's own opens and reads
        // are counted.
        platform::threadIoCounters() = {};
        byPath.CheckPath(path);
        EXPECT_EQ(sink.lines(), expected);
        EXPECT_EQ(byPath.scannedcount(), 1);
        EXPECT_EQ(platform::threadIoCounters().opens, 1u);
        if (path != large) {
            EXPECT_LE(platform::threadIoCounters().reads, 1u);
        }
    }
    EXPECT_EQ(sink.lines().size(), 0u);  // the missing file
}

TEST_F(ObjectCheckerTest, AFileMetAgainThroughALinkIsNotReadAgainButCheckedAsItself) {
    const auto known = file("known.exe", engine_test::suspiciousPe());
    const auto alias = (sandbox.root() / "alias.exe").string();
    std::filesystem::create_symlink(known, alias);
    openDatabases({{md5Of(engine_test::suspiciousPe()), "W", "X", "Y", "Z"}}, {});
    auto check = checker();
    check.CheckPath(known);
    platform::threadIoCounters() = {};
    check.CheckPath(alias);
    // The link leads to the same file identity, so its digest comes from the kept one with no
    // read. The row still names the link's path.
    EXPECT_EQ(platform::threadIoCounters().reads, 0u);
    EXPECT_EQ(sink.with("row"), (std::vector<std::string>{"row " + known + " | Infected: W.X.Y.Z",
                                                          "row " + alias + " | Infected: W.X.Y.Z"}));
    EXPECT_EQ(check.scannedcount(), 2);
    EXPECT_EQ(check.foundcount(), 2);

    // Changed content is read again, even at the same size with its modification
    // time set back; so is everything in a new run.
    const auto modified = std::filesystem::last_write_time(known);
    std::string same = engine_test::suspiciousPe();
    // Flipping the last byte keeps the size. Restoring the modification time then leaves only the
    // content changed.
    same.back() ^= 1;
    file("known.exe", same);
    std::filesystem::last_write_time(known, modified);
    check.CheckPath(alias);
    // The count stays at 2, so the changed content was hashed again and no longer matched.
    EXPECT_EQ(check.foundcount(), 2);
    file("known.exe", engine_test::suspiciousPe());
    // reset also drops the kept digests, so the next check reads the file once more.
    check.reset();
    platform::threadIoCounters() = {};
    check.CheckPath(alias);
    EXPECT_EQ(platform::threadIoCounters().reads, 1u);
    EXPECT_EQ(check.foundcount(), 1);
}

TEST_F(ObjectCheckerTest, AStopDuringTheReadCountsTheObjectAndReportsNothing) {
    const std::string content = "known";
    openDatabases({{md5Of(content), "W", "X", "Y", "Z"}}, {});
    std::atomic<bool> stopping{true};
    scanner::ObjectChecker check(malware(), sink, options, &stopping);
    const auto known = file("known.bin", content);
    // The stop flag is already set, so the file is counted but nothing is reported.
    check.CheckPath(known);
    EXPECT_EQ(check.scannedcount(), 1);
    EXPECT_TRUE(sink.lines().empty());

    // A digest known without a read (met before, or hashed on another
    // thread) changes nothing of that.
    stopping = false;
    check.CheckPath(known);
    ASSERT_EQ(sink.with("row").size(), 1u);
    stopping = true;
    const auto alias = (sandbox.root() / "alias.bin").string();
    std::filesystem::create_symlink(known, alias);
    // This digest is already kept from the check above, so no read takes place. The set flag still
    // suppresses the report, and the scan count reaches 3.
    check.CheckPath(alias);
    EXPECT_EQ(check.scannedcount(), 3);
    EXPECT_EQ(sink.with("row").size(), 1u);
}

}  // namespace
