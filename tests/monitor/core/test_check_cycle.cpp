/*
 * Tests CheckProcesses, one monitor cycle, over a fake process list: a cycle fills plist with a
 * slot per process, skips those oldplist holds with the same identity, ends those whose image MD5
 * the malware database lists or whose heuristic score reaches the level, and leaves the slots in
 * oldplist. The fixture builds four images, a database listing one MD5, and a whitelist naming a
 * second path with that content; cycle() wraps them in a CheckContext that counts beeps. Other
 * tests use sources for deleted images, Wine loaders and failed identity lookups, and ImageHashes,
 * which hashes large images in the background.
 */
#include "monitor/core/check_cycle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/malware_db.h"
#include "common/md5.h"
#include "common/update_records.h"
#include "common/whitelist.h"
#include "monitor/core/image_hashes.h"
#include "monitor/core/monitor_log.h"
#include "platform/database.h"
#include "platform/read_only_file.h"
#include "tests/common/pe_builder.h"
#include "tests/support/fake_process_source.h"
#include "tests/support/open_watch.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using monitor::CheckProcesses;
using monitor::ProcessSnapshots;
using testing_support::Sandbox;

// Shared by both databases.
constexpr const char* kPassword = "Cycle Test 4";

class CheckCycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        evil = sandbox.writeFile("bin/evil", "an image whose MD5 is listed").string();
        // Same content as evil, so the same MD5; only this path is whitelisted, so only its path
        // keeps it from being ended.
        whitelistedEvil = sandbox.writeFile("bin/Listed Evil", "an image whose MD5 is listed").string();
        // The start of an ELF header padded with zeros to 64 bytes: a native image, with no
        // version resource and no score.
        elf = sandbox.writeFile("bin/native", std::string("\x7F" "ELF\2\1\1", 7) + std::string(57, '\0')).string();
        testing_support::PeBuilder pe;  // no version texts, entry byte beyond the file, no raw data: 80
        testing_support::PeBuilder::Section text;
        text.name = ".text";
        pe.sections.push_back(text);
        suspicious = sandbox.writeFile("bin/suspicious.exe", pe.build()).string();

        const std::string malwareFile = (sandbox.root() / "malware.abs").string();
        common::MalwareDatabase::create(malwareFile, kPassword, "1");
        {
            common::MalwareDatabase db(malwareFile, kPassword, false);
            // Lists evil's MD5 as Trojan.Linux.Evil.A, the name the log lines expect; this handle
            // closes at the end of the scope, before the long-lived one is opened.
            common::ApplyUpdateRecord(db, common::SplitUpdateLine("+,Trojan,Linux,Evil,A," + common::GetFileMD5Hex(evil)));
        }
        malware = std::make_unique<common::MalwareDatabase>(malwareFile, kPassword, true);
        const std::string whitelistFile = (sandbox.root() / "whitelist.abs").string();
        common::WhitelistDatabase::create(whitelistFile, kPassword, {whitelistedEvil});
        whitelist = std::make_unique<common::WhitelistDatabase>(whitelistFile, kPassword);
        whitelist->table().setIndex("indexname");
    }

    // Level 85 by default; "Unknown publisher" is what a slot shows when the image names none, and
    // each call of the last member counts one beep.
    bool cycle(int level = 85) {
        const monitor::CheckContext context{processes, malware.get(), &whitelist->table(), log, true,
                                            level, "Unknown publisher", closing, [this] { ++beeps; }};
        return CheckProcesses(snapshots, context);
    }

    Sandbox sandbox;
    std::string evil, whitelistedEvil, elf, suspicious;
    std::unique_ptr<common::MalwareDatabase> malware;
    std::unique_ptr<common::WhitelistDatabase> whitelist;
    testing_support::FakeProcessSource processes;
    // The file is created only when something is logged.
    monitor::MonitorLog log{(sandbox.root() / "ostrivelgui.log").string()};
    ProcessSnapshots snapshots;
    std::atomic<bool> closing{false};
    int beeps = 0;
};

TEST_F(CheckCycleTest, DatabaseMatchEndsTheProcessAndIsLoggedAtOnce) {
    processes.add(100, elf);
    processes.add(101, evil);
    processes.add(102, whitelistedEvil);
    // True: a process was ended in this cycle. 102 runs the same content, but from the whitelisted
    // path.
    EXPECT_TRUE(cycle());
    EXPECT_EQ(processes.terminated(), std::vector<std::uint32_t>{101});
    EXPECT_EQ(beeps, 1);
    const std::string md5 = common::GetFileMD5Hex(evil);
    const std::string saved = testing_support::readFile(log.path());
    // One line per hit: the path, its MD5 and the database's name for it, ended by CRLF.
    EXPECT_NE(saved.find("]Malware found>" + evil + " " + md5 + " Trojan.Linux.Evil.A\r\n"), std::string::npos);

    // Slots follow the order the processes were added in, so slot 2 is 102.
    const auto& slots = snapshots.plist;
    ASSERT_GE(slots.size(), 3u);
    EXPECT_EQ(slots[0].description, elf);  // no version resource: the path itself
    EXPECT_EQ(slots[0].publisher, "Unknown publisher");
    EXPECT_TRUE(slots[2].whitelisted);
    EXPECT_EQ(slots[2].md5, md5);
    EXPECT_TRUE(slots[2].checkedat.isValid());
    // The cycle leaves a copy of every slot in oldplist for the next cycle's comparison.
    EXPECT_EQ(snapshots.oldplist.size(), slots.size());

    // Nothing new: nothing examined, no alert.
    EXPECT_FALSE(cycle());
    EXPECT_EQ(processes.terminated().size(), 1u);
}

TEST_F(CheckCycleTest, HeuristicHitsOnlyForPeImages) {
    processes.add(200, elf);
    processes.add(201, suspicious);
    processes.add(202, (sandbox.root() / "bin/gone").string());  // no file: no verdict
    EXPECT_TRUE(cycle(20));  // a native program would score 20
    EXPECT_EQ(processes.terminated(), std::vector<std::uint32_t>{201});
    EXPECT_TRUE(log.entries().empty());  // a heuristic hit is not logged
    EXPECT_FALSE(fs::exists(log.path()));

    snapshots.clear();
    processes.add(203, suspicious);
    EXPECT_FALSE(cycle(81));  // 4 of 5 points is below 81
}

TEST_F(CheckCycleTest, AKnownProcessIsSkippedOnlyWhileItRunsTheImageExamined) {
    processes.add(300, elf);
    processes.add(301, elf);
    processes.add(302, evil);
    EXPECT_TRUE(cycle());
    EXPECT_EQ(processes.terminated(), std::vector<std::uint32_t>{302});
    // The examination time of 300, which has to survive a cycle in which 300 is not examined
    // again.
    const auto checked = snapshots.plist[0].checkedat;

    // 301 executes a listed image under its ID; 302 is a new process under a
    // reused ID; 300 still runs what was examined.
    processes.clear();
    processes.add(300, elf);
    processes.add(301, evil);
    // Added with another identity: the new process under the reused ID.
    processes.add(302, evil, 5);
    EXPECT_TRUE(cycle());
    // The first 302 is from the earlier cycle; this cycle ends 301, whose image changed under its
    // ID, and the new 302.
    EXPECT_EQ(processes.terminated(), (std::vector<std::uint32_t>{302, 301, 302}));
    EXPECT_EQ(snapshots.plist[0].checkedat, checked);
    // Every ending of a listed image is logged, one entry each.
    EXPECT_EQ(log.entries().size(), 3u);

    processes.add(303, elf);
    // 303 runs a clean image and nothing else is new, so nothing is ended.
    EXPECT_FALSE(cycle());
    monitor::EmptyList(snapshots.oldplist);  // Whitelist All
    processes.add(301, evil);
    // With oldplist emptied nothing is known, so 301 running evil is examined and ended again.
    EXPECT_TRUE(cycle());
    EXPECT_EQ(processes.terminated().back(), 301u);
}

// The running image as the process gives it: deleted from its folder, it
// stays readable through the process.
class DeletedImageSource : public testing_support::FakeProcessSource {
public:
    std::string running;
    // Every ID reports the same running image, as a process's own link to its image would.
    std::string imageFile(std::uint32_t) override { return running; }
};

TEST_F(CheckCycleTest, ADeletedImageIsReadThroughTheProcessAndLoggedOnceUnderItsPath) {
    DeletedImageSource source;
    source.running = (sandbox.root() / "proc-exe").string();
    // A copy of evil stands for the running image; the path the process reports, removed, does not
    // exist.
    fs::copy_file(evil, source.running);
    const std::string removed = (sandbox.root() / "bin/removed").string();
    source.add(800, removed);
    const monitor::CheckContext context{source, malware.get(), &whitelist->table(), log, false, 85, "", closing, {}};
    EXPECT_TRUE(CheckProcesses(snapshots, context));
    EXPECT_EQ(source.terminated(), std::vector<std::uint32_t>{800});
    source.add(800, removed);  // not ended yet when the next cycle comes
    // Same process with the same identity: known, so neither examined nor ended twice.
    EXPECT_FALSE(CheckProcesses(snapshots, context));
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    // Logged under the path the process reports, with the MD5 read through the running image.
    EXPECT_EQ(entries[0].description, removed + " " + common::GetFileMD5Hex(evil) + " Trojan.Linux.Evil.A");

    // Every other read goes to the running image too, never to what now
    // sits at the old path: here a link to a FIFO, which is never opened.
    const std::string fifo = (sandbox.root() / "fifo").string();
    // A FIFO: opening it for reading would block until a writer appears, and OpenWatch records
    // whether anything opened it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // removed now links to the FIFO, so any read through the old path would be caught.
    fs::create_symlink(fifo, removed);
    const testing_support::OpenWatch watch(fifo);
    const struct {
        std::string running;
        bool ended;  // at level 20
    } cases[] = {
        {elf, false},        // a native image: no description, no score
        {suspicious, true},  // a PE image that scores
    };
    for (const auto& c : cases) {
        DeletedImageSource deleted;
        deleted.running = c.running;
        deleted.add(801, removed);
        // Cleared so that 801 is new in each case and gets examined.
        snapshots.clear();
        const monitor::CheckContext scored{deleted, malware.get(), &whitelist->table(), log, false, 20, "", closing, {}};
        EXPECT_EQ(CheckProcesses(snapshots, scored), c.ended) << c.running;
        // The MD5 comes from the running image in both cases.
        EXPECT_EQ(snapshots.plist[0].md5, common::GetFileMD5Hex(c.running));
        EXPECT_EQ(snapshots.plist[0].description, removed);  // described by its path, not by the process's alias
    }
    EXPECT_FALSE(watch.opened());
}

// Processes that Wine runs, with the Windows program each command line names
// and the file that the process maps from it.
class WineSource : public testing_support::FakeProcessSource {
public:
    std::vector<std::string> program;
    std::string mapped;
    // Both overrides return the current member values whatever the ID, read when the cycle asks,
    // not when a process is added.
    std::vector<std::string> commandLine(std::uint32_t) override { return program; }
    std::string mappedFile(std::uint32_t, const std::string&) override { return mapped; }
};

TEST_F(CheckCycleTest, AWineLoaderIsCheckedAsItsProgramAndAsItsOwnImage) {
    WineSource source;
    const std::string namedLikeTheLoader = (sandbox.root() / "bin/wine").string();
    // Named like the loader but with listed content: it has to be checked as an image in its own
    // right.
    fs::copy_file(evil, namedLikeTheLoader);
    const std::string realLoader = (sandbox.root() / "bin/wine64").string();
    fs::copy_file(elf, realLoader);
    source.program = {evil};
    source.add(900, realLoader);  // a real loader running a listed program
    // Replaces the value set before adding 900: the first cycle sees elf as the Windows program of
    // both processes.
    source.program = {elf};
    const monitor::CheckContext context{source, malware.get(), &whitelist->table(), log, false, 85, "", closing, {}};
    source.add(901, namedLikeTheLoader);
    EXPECT_TRUE(CheckProcesses(snapshots, context));
    // Only 901, ended for its own image; 900 runs a clean loader copy and names the clean program.
    EXPECT_EQ(source.terminated(), std::vector<std::uint32_t>{901});
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_TRUE(log.entries()[0].description.starts_with(namedLikeTheLoader + " "));
    // Slot 0, process 900, holds the program's path rather than the loader's.
    EXPECT_EQ(snapshots.plist[0].path, elf);  // the Windows program of the real loader

    // Cleared so that 900 is examined again, now naming the listed program.
    snapshots.clear();
    source.program = {evil};
    EXPECT_TRUE(CheckProcesses(snapshots, context));
    EXPECT_EQ(source.terminated().back(), 900u);

    // What the process maps is read, not the file now at the program's path.
    snapshots.clear();
    source.add(902, realLoader);
    source.program = {elf};
    // whitelistedEvil has listed content, and its whitelisted path does not apply, since the
    // process is judged under the program's path.
    source.mapped = whitelistedEvil;  // listed content, not whitelisted under the program's path
    EXPECT_TRUE(CheckProcesses(snapshots, context));
    EXPECT_EQ(source.terminated().back(), 902u);
    // Logged under the program's path.
    EXPECT_EQ(log.entries().back().description.substr(0, elf.size() + 1), elf + " ");
}

TEST_F(CheckCycleTest, ImagesAboveTheCycleBudgetAreHashedInTurnsWhileTheRestOfTheCheckGoesOn) {
    // resize_file extends without writing data, so the large images cost no disk space.
    const auto padded = [this](const std::string& name, const std::string& from, std::uintmax_t size) {
        const std::string path = (sandbox.root() / "bin" / name).string();
        fs::copy_file(from, path);
        fs::resize_file(path, size);  // sparse
        return path;
    };
    // One byte over the cycle budget: hashed by ImageHashes in the background rather than in the
    // cycle.
    const std::string listed = padded("listed", evil, monitor::ImageHashes::kCycleBudget + 1);
    // 100 GiB: its digest does not finish during the test.
    const std::string huge = padded("huge", elf, std::uintmax_t{100} << 30);
    const std::string scored = padded("scored.exe", suspicious, monitor::ImageHashes::kCycleBudget + 1);
    // The MD5 of the whole padded file, which the hash of the running image has to produce.
    const std::string md5 = common::GetFileMD5Hex(listed, -1);
    {
        common::MalwareDatabaseReplacement update((sandbox.root() / "malware.abs").string(), kPassword);
        // Added to a replacement database and published; the open database then picks it up
        // through reopenIfChanged.
        common::ApplyUpdateRecord(update.database(), common::SplitUpdateLine("+,Trojan,Linux,Padded,A," + md5));
        update.publish();
    }
    ASSERT_TRUE(malware->reopenIfChanged());
    monitor::ImageHashes hashes;
    // Level 20 with the background hashes, so a slot can wait for its digest across cycles.
    const monitor::CheckContext context{processes, malware.get(), &whitelist->table(), log, false, 20, "", closing, {},
                                        &hashes};
    // Exactly once: an ending repeated in a later cycle fails it.
    const auto ended = [this](std::uint32_t id) { return std::ranges::count(processes.terminated(), id) == 1; };
    processes.add(600, huge);
    processes.add(601, scored);  // scored at once, its digest still pending
    processes.add(602, elf);
    CheckProcesses(snapshots, context);
    EXPECT_TRUE(ended(601));
    EXPECT_TRUE(snapshots.plist[2].checkedat.isValid());  // the cycle goes on meanwhile

    // Started after the huge image, the listed one is hashed beside it, not
    // after it; renewing its file's times starts no new hash.
    processes.add(603, listed);
    processes.add(604, evil);
    // Up to 2000 cycles 10 ms apart, touching both files each time; the touch must not restart
    // either digest.
    for (int i = 0; i < 2000 && !ended(603); ++i) {
        for (const auto& touched : {listed, huge}) ASSERT_EQ(::utimensat(AT_FDCWD, touched.c_str(), nullptr, 0), 0);
        CheckProcesses(snapshots, context);
        if (!ended(603)) ::usleep(10'000);
    }
    EXPECT_TRUE(ended(603));
    EXPECT_TRUE(ended(604));
    // Slot 0 is 600, the 100 GiB image.
    EXPECT_EQ(snapshots.oldplist[0].pending, monitor::Pending::Digest);  // the huge one still waits
    EXPECT_TRUE(snapshots.oldplist[0].checkedat.isValid());
    // The listed image is logged under its path with the MD5 of the whole file.
    EXPECT_EQ(log.entries().at(1).description, listed + " " + md5 + " Trojan.Linux.Padded.A");

    // Without the background the cycle hashes it whole itself.
    snapshots.clear();
    processes.clear();
    processes.add(605, listed);
    const monitor::CheckContext inCycle{processes, malware.get(), &whitelist->table(), log, false, 85, "", closing, {}};
    // Level 85 and no background hashes: the large image is hashed in the cycle and ended in the
    // same call.
    EXPECT_TRUE(CheckProcesses(snapshots, inCycle));
    EXPECT_TRUE(ended(605));
}

// The descriptors this process holds open.
std::size_t OpenDescriptors() {
    // One is subtracted for the descriptor the iterator itself holds on the folder.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {})) - 1;  // the listing's own
}

TEST_F(CheckCycleTest, BackgroundJobsAreBoundedAndEndWithTheProcessesThatAwaitThem) {
    monitor::ImageHashes hashes;
    const monitor::CheckContext context{processes, malware.get(), &whitelist->table(), log, false, 85, "", closing, {},
                                        &hashes};
    processes.add(1, elf);
    CheckProcesses(snapshots, context);  // the databases open what they keep open
    const std::size_t before = OpenDescriptors();
    // kMaxJobs plus four sparse 1 GiB images, all above the cycle budget.
    for (std::uint32_t id = 2; id < 2 + monitor::ImageHashes::kMaxJobs + 4; ++id) {
        const auto image = sandbox.writeFile("big/" + std::to_string(id), "clean " + std::to_string(id));
        fs::resize_file(image, std::uintmax_t{1} << 30);
        processes.add(id, image.string());
    }
    CheckProcesses(snapshots, context);
    // One descriptor per running job and none for the four left waiting: the jobs are bounded by
    // kMaxJobs.
    EXPECT_EQ(OpenDescriptors(), before + monitor::ImageHashes::kMaxJobs);
    processes.clear();
    processes.add(1, elf);
    // The big processes are gone, so their jobs end and every descriptor they held is closed.
    CheckProcesses(snapshots, context);
    EXPECT_EQ(OpenDescriptors(), before);
}

// No further descriptor can be opened while this lives.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // open gives the lowest free number, so every number below it is in use; with the soft
        // limit set to it, no new descriptor can be opened. Example: with 0 to 9 open it returns
        // 10, and the limit becomes 10.
        const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    // Restores the limit as it was read.
    ~DescriptorsExhausted() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorsExhausted(const DescriptorsExhausted&) = delete;
    DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;

private:
    rlimit saved_{};
};

// Out of descriptors, the system's list cannot always tell a process's
// identity either (its start time is read from a file).
class UnidentifiedSource : public testing_support::FakeProcessSource {
public:
    bool unidentified = false;
    // While unidentified is set, every identity lookup fails, as it would when its file cannot be
    // opened.
    std::optional<platform::ProcessIdentity> identity(std::uint32_t id) override {
        if (unidentified) return std::nullopt;
        return FakeProcessSource::identity(id);
    }
};

TEST_F(CheckCycleTest, AnImageThatCannotBeOpenedForWantOfDescriptorsIsTriedAgainAndLoggedOnce) {
    UnidentifiedSource source;
    const monitor::CheckContext context{source, malware.get(), &whitelist->table(), log, false, 85, "", closing, {}};
    source.add(100, elf);
    CheckProcesses(snapshots, context);  // the databases open what they keep open
    source.add(101, evil);
    {
        const DescriptorsExhausted exhausted;
        // Three cycles without descriptors, the middle one also without identities; none of them
        // may end 101.
        for (const bool unidentified : {false, true, false}) {
            source.unidentified = unidentified;
            EXPECT_FALSE(CheckProcesses(snapshots, context));
        }
        source.unidentified = false;
    }
    // With descriptors back, 101 is examined and ended.
    EXPECT_TRUE(CheckProcesses(snapshots, context));
    EXPECT_EQ(source.terminated(), std::vector<std::uint32_t>{101});
    const auto entries = log.entries();
    // The failed tries leave one debug entry naming evil, not one per cycle, and then the hit.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].title, "debug");
    EXPECT_NE(entries[0].description.find(evil), std::string::npos);
    EXPECT_EQ(entries[1].title, "Malware found");
}

TEST_F(CheckCycleTest, EveryPositionHasASlotHoweverManyProcessesRun) {
    // 300 processes, the listed image at 1280.
    for (std::uint32_t id = 1000; id < 1300; ++id) processes.add(id, id == 1280 ? evil : elf);
    EXPECT_TRUE(cycle());
    EXPECT_EQ(processes.terminated(), std::vector<std::uint32_t>{1280});
    EXPECT_EQ(snapshots.oldplist.size(), 300u);
    // The last slot keeps the last process: none is dropped for their number.
    EXPECT_EQ(snapshots.oldplist[299].pid, 1299);
    EXPECT_FALSE(cycle());
    // The second cycle still builds a slot for every process.
    EXPECT_EQ(snapshots.plist.size(), 300u);
}

TEST_F(CheckCycleTest, KernelThreadsHoldTheirSlotsWithNothingToExamine) {
    // No image: a kernel thread.
    processes.add(2, std::nullopt);
    processes.add(700, evil);
    EXPECT_TRUE(cycle());
    EXPECT_EQ(snapshots.oldplist[0].pid, 2);
    // The slot is kept, with an empty path.
    EXPECT_TRUE(snapshots.oldplist[0].path.empty());
    EXPECT_EQ(processes.terminated(), std::vector<std::uint32_t>{700});
}

TEST_F(CheckCycleTest, ClosingStopsTheCycleAndStillCopiesTheIds) {
    processes.add(400, elf);
    // Set before the cycle starts, so nothing is examined.
    closing = true;
    EXPECT_FALSE(cycle());
    EXPECT_EQ(snapshots.oldplist.size(), 1u);
    // The copy holds one slot per process, but with ID 0, as an empty slot has, so 400 does not
    // count as known.
    EXPECT_EQ(snapshots.oldplist[0].pid, 0);
}

TEST_F(CheckCycleTest, AClosedDatabaseEndsTheCycleWithoutACopy) {
    processes.add(500, evil);
    // The context then holds a null database, and the cycle throws runtime_error.
    malware.reset();
    EXPECT_THROW(cycle(), std::runtime_error);
    // The throw leaves oldplist without 500: no partial copy is made.
    EXPECT_FALSE(monitor::IsKnownProcessId(500, snapshots.oldplist));
}

TEST(CheckCycle, PathSearchAndStoredPaths) {
    Sandbox sandbox;
    const auto found = sandbox.writeFile("b/prog", "");
    sandbox.writeFile("c/prog", "");
    sandbox.writeFile("c/sub/tool", "");
    const std::string old = std::getenv("PATH");
    // Two empty entries, a folder that does not exist, one with a trailing slash, and the folder
    // holding the second prog; the prog in b is found before the one in c.
    const std::string path = "::" + (sandbox.root() / "a").string() + ":" + (sandbox.root() / "b").string() +
                             "/:" + (sandbox.root() / "c").string();
    setenv("PATH", path.c_str(), 1);
    // The result has no doubled slash despite b's trailing one.
    EXPECT_EQ(monitor::SearchPathVariable("prog"), found.string());
    // A name with a slash is still looked up under each PATH entry.
    EXPECT_EQ(monitor::SearchPathVariable("sub/tool"), (sandbox.root() / "c/sub/tool").string());
    EXPECT_EQ(monitor::SearchPathVariable("none"), std::nullopt);
    unsetenv("PATH");
    // With PATH unset nothing is found.
    EXPECT_EQ(monitor::SearchPathVariable("prog"), std::nullopt);
    setenv("PATH", old.c_str(), 1);

    EXPECT_EQ(monitor::StoredImagePath("\\??\\C:\\x.exe"), "C:\\x.exe");
    EXPECT_EQ(monitor::StoredImagePath("\\\\?\\C:\\x.exe"), "\\C:\\x.exe");  // only "\?\" goes
}

TEST(ProcessSnapshots, LookupsOverTheSlots) {
    // Three empty slots each; an empty slot has ID 0.
    monitor::tplist a(3), b(3);
    EXPECT_TRUE(monitor::IsKnownProcessId(0, a));  // an empty slot's ID
    EXPECT_TRUE(monitor::IsKnownProcess(0, {}, a));
    a[1].pid = b[1].pid = 7;
    a[1].identity = b[1].identity = {10, 1, 2};
    b[1].path = "other fields differ";
    // Only IDs and identities are compared; a differing path does not matter.
    EXPECT_TRUE(monitor::SameProcesses(a, b));
    EXPECT_TRUE(monitor::IsKnownProcessId(7, a));
    EXPECT_TRUE(monitor::IsKnownProcess(7, {10, 1, 2}, a));
    EXPECT_FALSE(monitor::IsKnownProcess(7, {10, 1, 3}, a));  // another image under the ID
    EXPECT_FALSE(monitor::IsKnownProcess(7, {11, 1, 2}, a));  // a new process under the ID
    // A differing inode alone makes the lists differ.
    b[1].identity.inode = 3;
    EXPECT_FALSE(monitor::SameProcesses(a, b));
    b[1].identity.inode = 2;
    b[2].pid = 8;
    EXPECT_FALSE(monitor::SameProcesses(a, b));
    // Lists of different lengths never match.
    EXPECT_FALSE(monitor::SameProcesses(a, monitor::tplist(4)));
    // Empties the slots but keeps their number.
    monitor::EmptyList(a);
    EXPECT_FALSE(monitor::IsKnownProcessId(7, a));
    EXPECT_EQ(a.size(), 3u);
}

}  // namespace

namespace {

// Each case takes a digest for a first runner, changes the file, then asks for a second runner of
// the same device and inode: the answer has to be the new content's MD5, given without a new read
// only where the case says.
TEST(ImageHashes, ADigestIsGivenOnlyForTheContentOfTheFileAskedAbout) {
    using monitor::ImageHashes;
    using monitor::ImageRunner;
    Sandbox sandbox;
    const fs::path image = sandbox.root() / "image";
    // A fresh read-only handle for every request, as a cycle would open one.
    const auto open = [](const fs::path& path) { return std::make_shared<platform::ReadOnlyFile>(path.string()); };
    const auto write = [&](const std::string& content, std::uintmax_t size) {
        sandbox.writeFile("image", content);  // in place: the same inode
        fs::resize_file(image, size);
    };
    const auto touch = [&] { ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), nullptr, 0), 0); };
    // kSmall is hashed within a call; kLarge, one byte over the budget, goes to the background.
    constexpr std::uintmax_t kSmall = 5, kLarge = ImageHashes::kCycleBudget + 1;
    const struct {
        const char* what;
        std::uintmax_t size;
        bool firstDigestTaken;  // before the change
        std::function<void()> change;
        bool firstRunsOn;
        bool atOnce;  // the digest after the change is given without a new read
    } cases[] = {
        {"small, rewritten in place", kSmall, true, [&] { write("other", kSmall); }, false, true},
        {"large, rewritten in place after its process ended", kLarge, true, [&] { write("listed", kLarge); }, false,
         false},
        // Another size: so soon after the first write the file's times may not have moved.
        {"large, rewritten in place while its first digest is taken", kLarge, false,
         [&] { write("listed", kLarge + 1); }, false, false},
        {"large, touched while its process runs", kLarge, true, touch, true, true},
        {"large, touched after its process ended", kLarge, true, touch, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("first", c.size);
        struct stat st {};
        ASSERT_EQ(::stat(image.c_str(), &st), 0);
        // Two processes running the same device and inode, told apart by the first identity field.
        const ImageRunner first{100, {1, st.st_dev, st.st_ino}}, second{101, {2, st.st_dev, st.st_ino}};
        // The first runner still runs only in the case that says so; the second is never reported
        // as running.
        const auto stillRuns = [&](const ImageRunner& runner) { return c.firstRunsOn && runner == first; };
        ImageHashes hashes;
        // Polls up to 2000 times, 5 ms apart; "none" if no digest came.
        const auto digestFor = [&](const ImageRunner& runner) {
            auto digest = hashes.md5(open(image), runner, stillRuns);
            for (int i = 0; i < 2000 && !digest; ++i) {
                ::usleep(5'000);
                digest = hashes.md5(open(image), runner, stillRuns);
            }
            return digest.value_or("none");
        };
        if (c.firstDigestTaken)
            digestFor(first);
        else
            hashes.md5(open(image), first, stillRuns);
        c.change();
        // Whether the second runner gets a digest on its first request.
        EXPECT_EQ(hashes.md5(open(image), second, stillRuns).has_value(), c.atOnce);
        // In every case the final digest is the MD5 of the content now in the file.
        EXPECT_EQ(digestFor(second), common::GetFileMD5Hex(image.string(), -1));
    }
    // A missing file gives an empty digest at once rather than no answer.
    EXPECT_EQ(monitor::ImageHashes().md5(open(sandbox.root() / "none")), "");
}

}  // namespace
