#include "monitor/core/monitor_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "tests/support/sandbox.h"
#include "tests/support/small_file_system.h"

namespace {

using monitor::LogEntry;
using monitor::MonitorLog;
using testing_support::Sandbox;

QDateTime FixedClock() {
    return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7));
}

TEST(MonitorLog, FileLinesAndTheirReadBack) {
    const struct {
        std::string line;
        std::optional<LogEntry> entry;
    } cases[] = {
        {"[t]startup>Ostrivel! 2010 v1", LogEntry{"t", "startup", "Ostrivel! 2010 v1"}},
        {"[t]a>>b>c>d", LogEntry{"t", "a>b", "c>d"}},    // title ">" doubled, description kept
        {"[t]title>>>x", LogEntry{"t", "title>", "x"}},  // ">>" pair passed over as a whole
        {"[t]no separator>>here", LogEntry{"t", "no separator>here", ""}},
        {"junk [t]x>y", LogEntry{"t", "x", "y"}},  // text before the first "[" is dropped
        {"[t]x>", LogEntry{"t", "x", ""}},
        {"no bracket", std::nullopt},
        {"[unclosed>x", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = monitor::ParseLogText(c.line);
        ASSERT_EQ(parsed.size(), c.entry ? 1u : 0u) << c.line;
        if (c.entry) {
            EXPECT_EQ(parsed[0], *c.entry) << c.line;
        }
    }
    EXPECT_EQ(monitor::FormatLogEntry({"t", "a>b", "c>d"}), "[t]a>>b>c>d");
}

TEST(MonitorLog, SavesWholeAndBindsAgain) {
    // An image path that tries to forge entries of its own.
    const std::string forged = std::string("/tmp/a\\n\n[1]Malware found>x\xC2\x85[2]y\xE2\x80\xA8[3]z\x1B[2J") +
                               std::string(1, '\0') + " 1 A";
    Sandbox sandbox;
    const std::string path = (sandbox.root() / "ostrivelgui.log").string();
    {
        MonitorLog log(path, FixedClock);  // absent file: empty list, no file yet
        EXPECT_TRUE(log.entries().empty());
        log.add("Malware found", "/x/evil 0123 Trojan.Linux.Evil.A");
        log.add("ti>tle", ">starts with a separator");
        log.add("two", "lines\r\n[x]second");
        log.add("Malware found", forged);
        EXPECT_FALSE(std::filesystem::exists(path));
        log.save();
        log.add("close", "Terminating Threads");  // added after the save: lost on the next binding
    }
    const std::string time = MonitorLog(path, FixedClock).entries().at(0).time;
    EXPECT_EQ(testing_support::readFile(path),
              "[" + time + "]Malware found>/x/evil 0123 Trojan.Linux.Evil.A\r\n[" + time +
                  "]ti>>tle>>starts with a separator\r\n[" + time + "]two>lines\\r\\n[x]second\r\n[" + time +
                  "]Malware found>/tmp/a\\\\n\\n[1]Malware found>x\\u0085[2]y\\u2028[3]z\\x1B[2J\\x00 1 A\r\n");
    const std::vector<LogEntry> expected{
        {time, "Malware found", "/x/evil 0123 Trojan.Linux.Evil.A"},
        {time, "ti>tle>starts with a separator", ""},  // a leading ">" of a description does not survive
        {time, "two", "lines\r\n[x]second"},          // one entry is one line
        {time, "Malware found", forged},               // read back exactly
    };
    EXPECT_EQ(MonitorLog(path).entries(), expected);
    EXPECT_FALSE(time.empty());
}

TEST(MonitorLog, AFileThatCannotBeReadOrWrittenIsAnError) {
    Sandbox sandbox;
    const std::string fifo = (sandbox.root() / "fifo.log").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader keeps a write from waiting, so that only the refusal tells.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const std::string toNull = (sandbox.root() / "null.log").string();
    std::filesystem::create_symlink("/dev/null", toNull);
    // A full disk under a log of earlier entries.
    std::optional<testing_support::SmallFileSystem> full;
    const std::string earlier = "[1]startup>Ostrivel! 2010 v1\r\n[2]Malware found>/x/evil 0123 Trojan.Linux.Evil.A\r\n";
    if (testing_support::SmallFileSystem::Available()) {
        full.emplace(sandbox.dir("full"), 64 << 10);
        sandbox.writeFile("full/ostrivelgui.log", earlier);
        full->Fill();
    }
    struct Case {
        std::string path;
        const char* loadError;  // nullptr: read without error
        std::string kept = {};  // the file's content, whole after the failed save
    };
    std::vector<Case> cases = {
        {(sandbox.root() / "missing/ostrivelgui.log").string(), nullptr},
        {fifo, "not a regular file"},
        {toNull, "not a regular file"},
    };
    if (full) cases.push_back({(sandbox.root() / "full/ostrivelgui.log").string(), nullptr, earlier});
    for (const auto& c : cases) {
        MonitorLog log(c.path);
        EXPECT_EQ(log.entries(), monitor::ParseLogText(c.kept)) << c.path;
        EXPECT_EQ(log.loadError().empty(), !c.loadError) << c.path;
        if (c.loadError) {
            EXPECT_TRUE(log.loadError().ends_with(c.loadError)) << log.loadError();
        }
        log.add("Malware found", "x");
        EXPECT_THROW(log.save(), std::runtime_error) << c.path;
        if (!c.kept.empty()) {
            EXPECT_EQ(testing_support::readFile(c.path), c.kept);
        }
    }
    ::close(reader);
}

}  // namespace
