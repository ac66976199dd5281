/*
 * Tests for SessionLog, which stamps each line with the time from an injectable clock, escapes
 * control characters, passes each line to a listener, and saves all lines joined with CRLF. Saving
 * must replace the file whole and name the path when it fails. When the write runs out of room,
 * the old file and every line in memory must be kept, with no other file left behind; that case
 * runs in a helper process because it lowers the process's file size limit. A last test adds lines
 * from several threads while saving again and again.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QDateTime>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include "common/date_time_text.h"
#include "scanner/core/session_log.h"
#include "tests/support/helper_process.h"
#include "tests/support/sandbox.h"

namespace {

using common::DefaultDateTimeText;
using scanner::SessionLog;
using testing_support::readFile;

// A fixed moment, given to the log as its clock so the stamp is known.
const QDateTime kMoment(QDate(2024, 3, 5), QTime(14, 7, 9));

TEST(SessionLog, LinesCarryDateCategoryAndTextWithControlCharactersEscaped) {
    SessionLog log([] { return kMoment; });
    std::vector<std::string> heard;
    log.setListener([&](const std::string&, const std::string& line) { heard.push_back(line); });
    log.AddLogLine("", "a: b>c");
    // A file name that tries to forge a line of its own.
    log.AddLogLine("Scan", "/x\r\n01.01.2024: Scan>Scan of 0 objects completed\n\t\x1b[2J\x7f\\n");
    log.AddLogLine("Sc\nan", "\xc3\xa4 \xc2\x85 \xe2\x80\xa8");  // U+0085 and U+2028 break lines too
    const std::string stamp = DefaultDateTimeText(kMoment);
    const std::vector<std::string> expected{
        stamp + ": >a: b>c",
        stamp + ": Scan>/x\\r\\n01.01.2024: Scan>Scan of 0 objects completed\\n\\t\\x1B[2J\\x7F\\\\n",
        stamp + ": Sc\\nan>\xc3\xa4 \\u0085 \\u2028"};
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(heard, expected);
    // text ends every line, the last one too, with CRLF.
    EXPECT_EQ(log.text(), expected[0] + "\r\n" + expected[1] + "\r\n" + expected[2] + "\r\n");
}

// Helper process: under a file size limit that the log outgrows, a save
// fails, keeps the old file and every line; once the limit is lifted the
// next save writes them all.
int SaveUnderASizeLimit(const std::vector<std::string>& args) {
    const std::string& path = args.at(0);
    const std::string old = readFile(path);
    SessionLog log;
    for (int i = 0; i < 200; ++i) log.AddLogLine("Scan", "line " + std::to_string(i));
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);
    // 100 bytes over the old file is less room than 200 lines take; the hard limit stays
    // unlimited, so the soft limit can be raised again below.
    rlimit limit{old.size() + 100, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    try {
        log.save(path);
        return 11;
    } catch (const std::runtime_error&) {
    }
    if (readFile(path) != old) return 12;
    if (log.lines().size() != 200) return 13;
    limit.rlim_cur = RLIM_INFINITY;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 14;
    log.save(path);
    return readFile(path) == log.text() ? 0 : 15;
}
// Registered during static initialisation under the name that HelperProcess starts.
const bool kSaveHelper = testing_support::RegisterHelper("save-under-limit", SaveUnderASizeLimit);

TEST(SessionLog, AFailedSaveKeepsTheOldFileAndEveryLine) {
    testing_support::Sandbox sandbox;
    const auto path = sandbox.writeFile("app/norvask.log", "01.01.2024: Session>Started\r\n");
    testing_support::HelperProcess helper("save-under-limit", {path.string()});
    EXPECT_EQ(helper.wait(), 0);
    // The log file must be the only entry left in its folder, so a failed save leaves no extra
    // file behind.
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        EXPECT_EQ(entry.path(), path) << "left behind";
}

TEST(SessionLog, SaveReplacesTheFileAndAFailureNamesIt) {
    testing_support::Sandbox sandbox;
    // The old content is longer than the new, so any leftover tail would show up in the
    // comparison.
    const auto path = sandbox.writeFile("norvask.log", "old content that is longer than the new one\r\n");
    SessionLog log;
    log.AddLogLine("Session", "Started");
    log.save(path.string());
    EXPECT_EQ(readFile(path), log.text());

    const std::string bad = (sandbox.root() / "missing" / "x.log").string();
    try {
        log.save(bad);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The error message must contain the path that could not be written.
        EXPECT_NE(std::string(e.what()).find(bad), std::string::npos);
    }
}

TEST(SessionLog, LinesFromManyThreadsNeverInterleaveWithSaves) {
    testing_support::Sandbox sandbox;
    const std::string path = (sandbox.root() / "norvask.log").string();
    SessionLog log;
    constexpr int kThreads = 4;
    constexpr int kLines = 1500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) log.AddLogLine("T" + std::to_string(t), "line " + std::to_string(i));
        });

    // A saved line must be whole: one of the four categories followed by one line number, never
    // parts of two lines.
    const std::regex whole(".*: T[0-3]>line [0-9]+");
    auto checkSaved = [&] {
        const std::string text = readFile(path);
        ASSERT_TRUE(text.empty() || text.ends_with("\r\n"));
        std::size_t start = 0;
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            ASSERT_TRUE(std::regex_match(text.substr(start, end - start), whole)) << text.substr(start, end - start);
    };
    // These saves overlap the writers, so each file holds whatever lines existed at that moment.
    for (int i = 0; i < 20; ++i) {
        log.save(path);
        checkSaved();
    }
    for (auto& writer : writers) writer.join();
    log.save(path);
    checkSaved();

    std::vector<int> next(kThreads, 0);
    for (const auto& line : log.lines()) {
        const auto pos = line.find(": T");
        // The digit after ": T" is the thread, and pos + 5 skips ": T", that digit and ">".
        const int thread = line[pos + 3] - '0';
        EXPECT_EQ(line.substr(pos + 5), "line " + std::to_string(next[thread]++));
    }
    // Each thread's 1500 lines are all kept, and in the order that thread added them.
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

}  // namespace
