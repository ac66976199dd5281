/*
 * Tests for ScanWorker, which runs one scan job at a time on its own thread: processes first, then
 * each scan-list entry, reporting each object to a recording sink whose lines the tests inspect.
 * The fixture builds the worker lazily from the engine fixture's databases and counts finished
 * signals. Tests hook the sink to stop, pause or throw at chosen lines, since the hook runs on the
 * worker's thread as it reports. Later tests add hasher threads that read files ahead of the
 * worker, and use HashAheadSeams to fail thread starts or to watch and hold each read.
 */
#include "scanner/core/scan_worker.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/read_only_file.h"
#include "platform/text_util.h"
#include "scanner/core/archive_scan.h"
#include "tests/scanner/core/engine_fixtures.h"
#include "tests/support/eicar.h"

namespace {

using namespace std::chrono_literals;
using engine_test::md5Of;
using engine_test::zip;

class ScanWorkerTest : public engine_test::EngineTest {
protected:
    // Heuristics are off unless a test turns them on, so only hash matches are found.
    void SetUp() override {
        EngineTest::SetUp();
        options.heuristics = false;
    }
    // Created on first use and reused for the rest of the test, so a test that runs twice must
    // reset finished itself; a test may also set worker_ before this is first called.
    scanner::ScanWorker& worker() {
        if (!worker_) {
            worker_ = std::make_unique<scanner::ScanWorker>(malware(), whitelist(), sink, options);
            worker_->setFinished([this] { ++finished; });
        }
        return *worker_;
    }
    // start must accept the job, and exactly one finished signal must arrive by the time wait
    // returns.
    void runToEnd(scanner::ScanJob job) {
        ASSERT_TRUE(worker().start(std::move(job)));
        worker().wait();
        EXPECT_FALSE(worker().running());
        EXPECT_EQ(finished, 1);
    }
    std::string root() const { return (sandbox.root() / "root").string(); }
    bool hasLine(const std::string& line) const {
        const auto lines = sink.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // A line that is absent gets lines.size(), so it sorts after every line that is present.
    std::size_t indexOf(const std::string& line) const {
        const auto lines = sink.lines();
        return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    }

    std::atomic<int> finished{0};
    std::unique_ptr<scanner::ScanWorker> worker_;
};

TEST_F(ScanWorkerTest, WindowVariantChecksProcessesThenTheScanList) {
    const auto archiveMember = std::string("bad member");
    const auto clean = file("root/clean.txt", "clean");
    const auto known = file("root/known.bin", "bad file");
    const auto skipped = file("root/wl/skip.txt", "bad file");
    const auto deep = file("root/sub/deep.txt", "deep");
    const auto built = makeZip("arc.zip", {{"1", "one"}, {"2", archiveMember}, {"3", "three"}});
    const auto arc = root() + "/arc.zip";
    std::filesystem::copy_file(built, arc);
    const auto dropped = makeZip("dropped.zip", {{"x", archiveMember}});
    const auto whitelistedProcess = file("bin/quiet", "bad file");
    const auto process = file("bin/loud", "bad file");
    // The database knows the loose file, the archive member and the whole archive by MD5; the
    // whitelist names one process file and the wl/ folder as a prefix.
    openDatabases({{md5Of("bad file"), "T", "W", "File", "1"},
                   {md5Of(archiveMember), "T", "W", "Member", "1"},
                   {md5Of(testing_support::readFile(arc)), "T", "W", "Whole", "1"}},
                  {whitelistedProcess, root() + "/wl/"});

    scanner::ScanJob job;
    job.processlist = {whitelistedProcess, process};
    // The empty entry is counted as a missing object.
    job.scanlist = {root(), "", dropped};
    runToEnd(job);

    // Processes 1, folder 1 + 1 + 3 members + the archive + 1, the missing entry 1, the dropped archive 1.
    EXPECT_EQ(worker().scannedcount(), 10);
    // Found: the loud process, known.bin, the member and the whole archive; whitelisted objects
    // are never counted as found.
    EXPECT_EQ(worker().foundcount(), 4);
    EXPECT_TRUE(hasLine("object [process] (whitelisted) " + whitelistedProcess));
    EXPECT_TRUE(hasLine("row " + process + " | Infected: T.W.File.1"));
    EXPECT_TRUE(hasLine("object (whitelisted) " + skipped));
    EXPECT_FALSE(hasLine("object " + skipped));
    EXPECT_TRUE(hasLine("object " + clean));
    EXPECT_TRUE(hasLine("object " + deep));
    EXPECT_TRUE(hasLine("row " + known + " | Infected: T.W.File.1"));
    // The members come before the archive file itself.
    EXPECT_LT(indexOf("row " + arc + " | Infected: T.W.Member.1"), indexOf("object " + arc));
    EXPECT_LT(indexOf("object " + arc), indexOf("row " + arc + " | Infected: T.W.Whole.1"));
    // A scan-list file gets no whitelist test and no archive step.
    EXPECT_FALSE(hasLine("row " + dropped + " | Infected: T.W.Member.1"));

    const auto lines = sink.lines();
    ASSERT_GE(lines.size(), 3u);
    // After a normal run the sink ends with two elapsed lines and then the final counts.
    EXPECT_EQ(lines[lines.size() - 3], "elapsed off");
    EXPECT_EQ(lines[lines.size() - 2], "elapsed <1 second");
    EXPECT_EQ(lines.back(), "counts 10 4");
}

TEST_F(ScanWorkerTest, CommandLineVariantTestsEachEntry) {
    const auto archive = makeZip("cl.zip", {{"1", "one"}, {"2", "two"}});
    const auto whitelisted = file("quiet.bin", "x");
    const auto folder = file("root/a.txt", "a");
    openDatabases({}, {whitelisted});

    scanner::ScanJob job;
    // The command-line variant scans no processes, though a list is given.
    job.cmdline = true;
    job.processlist = {file("bin/proc", "p")};
    job.scanlist = {whitelisted, archive, (sandbox.root() / "missing.exe").string(), root()};
    runToEnd(job);

    // The whitelisted entry is neither counted nor named anywhere in the output.
    EXPECT_EQ(worker().scannedcount(), 5);  // two members, the archive, the missing entry, a.txt
    EXPECT_TRUE(sink.with("object [process]").empty());
    for (const auto& line : sink.lines()) EXPECT_EQ(line.find(whitelisted), std::string::npos) << line;
    EXPECT_TRUE(hasLine("object " + folder));
}

TEST_F(ScanWorkerTest, EachRunEntersAFolderOnceAndCountsALinkThatCannotBeRead) {
    file("root/a.txt", "a");
    std::filesystem::create_symlink("nowhere", root() + "/dangling");
    scanner::ScanJob job;
    // The folder is given twice, yet each run counts only the first entry, so the record of
    // entered folders starts empty again for each run.
    job.scanlist = {root(), root()};
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        finished = 0;
        runToEnd(job);
        EXPECT_EQ(worker().scannedcount(), 2);  // a.txt and the link, in the first entry only
    }
    EXPECT_TRUE(hasLine("object " + root() + "/dangling"));
}

TEST_F(ScanWorkerTest, ArchiveFileSizeLimit) {
    // A stored member of n bytes gives an archive of n + overhead bytes.
    engine_test::sparseFile(sandbox.root() / "probe/m", 1);
    zip((sandbox.root() / "probe").string(), (sandbox.root() / "probe.zip").string(), {"m"}, {"-0"});
    // A 1-byte member measures the fixed cost: if probe.zip is 200 bytes the overhead is 199, and
    // a member of size - 199 bytes then gives an archive of exactly size bytes.
    const auto overhead = std::filesystem::file_size(sandbox.root() / "probe.zip") - 1;
    std::filesystem::create_directories(root());
    for (const auto size : {scanner::kArchiveSizeLimit - 1, scanner::kArchiveSizeLimit}) {
        const auto name = std::to_string(size);
        engine_test::sparseFile(sandbox.root() / name / "m", size - overhead);
        zip((sandbox.root() / name).string(), root() + "/" + name + ".zip", {"m"}, {"-0"});
        ASSERT_EQ(std::filesystem::file_size(root() + "/" + name + ".zip"), static_cast<std::uintmax_t>(size));
    }
    scanner::ScanJob job;
    job.scanlist = {root()};
    runToEnd(job);
    // The archive one byte under kArchiveSizeLimit is opened; the one at the limit is scanned only
    // as a file.
    EXPECT_EQ(worker().scannedcount(), 3);  // the member of the smaller archive, both archives
}

TEST_F(ScanWorkerTest, StopDuringAnArchiveFinishesItsFileAndEndsTheSearch) {
    std::vector<std::pair<std::string, std::string>> members{{"0", "bad"}};
    for (int i = 1; i < 200; ++i) members.emplace_back(std::to_string(i), "member " + std::to_string(i));
    std::filesystem::create_directories(root());
    std::filesystem::copy_file(makeZip("big.zip", members), root() + "/big.zip");
    file("root/sub/later.txt", "later");
    openDatabases({{md5Of("bad"), "T", "W", "A", "1"}}, {});
    // The first row is the bad member 0, so the stop arrives while the archive is still open.
    sink.hook = [this](const std::string& line) {
        if (line.starts_with("row ")) worker().stop();
    };
    scanner::ScanJob job;
    job.scanlist = {root(), file("after.txt", "after")};
    runToEnd(job);
    // The archive itself is still scanned after the stop, but later.txt and after.txt are not; the
    // two elapsed lines show that a stop still gets the final report.
    EXPECT_EQ(worker().scannedcount(), 2);  // the first member, then big.zip itself
    EXPECT_TRUE(hasLine("object " + root() + "/big.zip"));
    EXPECT_EQ(sink.with("elapsed").size(), 2u);
}

TEST_F(ScanWorkerTest, PauseHoldsBetweenObjectsUntilResumeOrStop) {
    for (const bool thenStop : {false, true}) {
        SCOPED_TRACE(thenStop ? "stop" : "resume");
        sink.clear();
        bool pausedOnce = false;
        // Pauses once, from inside the report of the first process, so the worker is held before
        // its second object.
        sink.hook = [&](const std::string& line) {
            if (!pausedOnce && line.starts_with("object [process]")) {
                pausedOnce = true;
                worker().pause();
            }
        };
        scanner::ScanJob job;
        job.processlist = {file("p1", "1"), file("p2", "2"), file("p3", "3")};
        finished = 0;
        ASSERT_TRUE(worker().start(job));
        while (worker().scannedcount() < 1) std::this_thread::sleep_for(1ms);
        // Gives a worker that ignored the pause time to scan further before the count is checked.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(worker().scannedcount(), 1);
        EXPECT_TRUE(worker().running());
        EXPECT_FALSE(worker().start(job));  // one run at a time
        if (thenStop)
            worker().stop();
        else
            worker().resume();
        worker().wait();
        // A resume goes on to all three processes; a stop while paused ends the run at one, and
        // either way finished arrives exactly once.
        EXPECT_EQ(worker().scannedcount(), thenStop ? 1 : 3);
        EXPECT_EQ(finished, 1);
    }
}

TEST_F(ScanWorkerTest, FailureEndsTheRunAndFinishedIsStillSignalled) {
    // Throws from the first object report, before that object is counted.
    sink.hook = [](const std::string& line) {
        if (line.starts_with("object ")) throw std::runtime_error("label failed");
    };
    scanner::ScanJob job;
    job.processlist = {file("p1", "1"), file("p2", "2")};
    runToEnd(job);
    EXPECT_EQ(worker().scannedcount(), 0);
    // The failure text goes to the log at Debug level, and no elapsed lines follow a failed run.
    EXPECT_TRUE(hasLine("log Debug | label failed"));
    EXPECT_TRUE(sink.with("elapsed").empty());
}

TEST_F(ScanWorkerTest, ClosingSkipsTheFinalUpdates) {
    // With closing set, the file is still counted but the sink receives no line at all.
    worker().setClosing(true);
    scanner::ScanJob job;
    job.scanlist = {file("a", "a")};
    runToEnd(job);
    EXPECT_EQ(worker().scannedcount(), 1);
    EXPECT_TRUE(sink.lines().empty());
}

TEST_F(ScanWorkerTest, WorkerRunsAtTheLowestNormalPriority) {
    // Idle scheduling would starve the scan on a busy system.
    int policy = -1;
    int niceness = 0;
    // Sampled inside a report, on the worker's thread; errno is cleared because getpriority may
    // return -1 as a real value.
    sink.hook = [&](const std::string& line) {
        if (!line.starts_with("object ")) return;
        policy = sched_getscheduler(0);
        errno = 0;
        niceness = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    };
    scanner::ScanJob job;
    job.scanlist = {sandbox.root().string()};
    file("a", "a");
    runToEnd(job);
    EXPECT_EQ(policy, SCHED_OTHER);
    // SCHED_OTHER at nice 19, not SCHED_IDLE.
    EXPECT_EQ(niceness, 19);
}

// One entry in /proc/self/task for each thread of this process.
std::size_t threadCount() {
    const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

// Hashers reading ahead change nothing a run reports, nor its order.
TEST_F(ScanWorkerTest, HashingAheadReportsExactlyWhatTheWorkerAloneDoes) {
    options.heuristics = true;
    options.heuristicLevel = 50;
    const std::string& eicar = testing_support::kEicar;
    for (int i = 0; i < 40; ++i) file("root/f" + std::to_string(i) + ".txt", "content " + std::to_string(i % 7));
    const auto bad = file("root/eicar.com", eicar);
    file("root/pe.exe", engine_test::suspiciousPe());
    file("root/wl/skip.com", eicar);
    engine_test::sparseFile(sandbox.root() / "root/large.bin", common::kMaxHashedFileSize + 1);
    file("root/sub/deep.com", eicar);
    std::filesystem::create_symlink(bad, root() + "/sub/link.com");
    std::filesystem::create_symlink("../f3.txt", root() + "/sub/f3.lnk");
    std::filesystem::create_symlink("nowhere", root() + "/dangling");
    openDatabases({{md5Of(eicar), "T", "W", "Eicar", "1"}}, {root() + "/wl/"});

    std::vector<std::vector<std::string>> runs;
    // The same folder is scanned once without hashers and once with three, with a fresh sink and
    // worker each time.
    for (const unsigned hashers : {0U, 3U}) {
        sink.clear();
        scanner::ScanWorker alone(malware(), whitelist(), sink, options, hashers);
        scanner::ScanJob job;
        job.scanlist = {root()};
        ASSERT_TRUE(alone.start(job));
        alone.wait();
        auto lines = sink.lines();
        // Timing lines differ from run to run and are left out of the comparison.
        std::erase_if(lines, [](const std::string& line) { return line.starts_with("elapsed "); });
        runs.push_back(std::move(lines));
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(sink.with("row").size(), 4u);  // the three test files and the program
    // 47 objects: the 40 text files, eicar.com, pe.exe, large.bin, deep.com, both links and the
    // dangling link; wl/skip.com is whitelisted and not counted.
    EXPECT_EQ(runs[1].back(), "counts 47 4");
}

TEST_F(ScanWorkerTest, StopWithHashersAheadEndsTheRunAndTheirThreads) {
    // Twelve 40 MiB files, so hashers are still busy when the first object is reported.
    for (int i = 0; i < 12; ++i) engine_test::sparseFile(sandbox.root() / "root" / std::to_string(i), 40 << 20);
    const auto before = threadCount();
    sink.hook = [this](const std::string& line) {
        if (line.starts_with("object ")) worker().stop();
    };
    scanner::ScanJob job;
    job.scanlist = {root()};
    runToEnd(job);
    EXPECT_LE(worker().scannedcount(), 1);
    // Once wait returns, every thread the run started, hashers included, has ended.
    EXPECT_EQ(threadCount(), before);
}

// What the hashers were about to read, and a gate that holds them (or the
// worker) at a chosen file. Shared with threads that may outlive a test's run.
class ReadLog {
public:
    // Notifies after the lock is released, so woken waiters can take it at once.
    void record(const std::string& path) {
        {
            const std::lock_guard lock(mutex_);
            paths_.insert(path);
        }
        changed_.notify_all();
    }
    // Until path is recorded; a bound only for a broken build, never met otherwise.
    bool awaitRead(const std::string& path) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return paths_.contains(path); });
    }
    // Waits until release is called or 10 s pass, whichever comes first.
    void holdUntilReleased() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [this] { return released_; });
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    // Returns a copy taken under the lock, safe to use while hashers go on recording.
    std::set<std::string> paths() const {
        const std::lock_guard lock(mutex_);
        return paths_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> paths_;
    bool released_ = false;
};

// The subfolders of folder in the order the file system lists them.
std::vector<std::string> listedSubfolders(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    // Hidden names and . and .. are skipped, as is any entry whose d_type is not DT_DIR.
    while (const dirent* entry = dir ? readdir(dir) : nullptr)
        if (entry->d_type == DT_DIR && entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    if (dir) closedir(dir);
    return names;
}

// While the worker dwells on the first file, one hasher reads on to the end
// of the listing, past a whitelisted folder it must not open.
TEST_F(ScanWorkerTest, FilesWhitelistedAsTheRunBeginsAreNeverReadAhead) {
    for (int i = 0; i < 4; ++i) file("root/slow" + std::to_string(i), "slow " + std::to_string(i));
    std::filesystem::create_directories(root() + "/a");
    std::filesystem::create_directories(root() + "/b");
    const auto order = listedSubfolders(root());
    ASSERT_EQ(order.size(), 2u);
    // The first folder in listing order is whitelisted, so a hasher reading in that order meets it
    // before the last file.
    const std::string whitelisted = root() + "/" + order[0] + "/";
    for (int i = 0; i < 40; ++i) file("root/" + order[0] + "/w" + std::to_string(i), "w");
    const auto last = file("root/" + order[1] + "/last", "last");
    openDatabases({}, {whitelisted});

    const auto reads = std::make_shared<ReadLog>();
    bool first = true;
    sink.hook = [&](const std::string& line) {
        if (!first || !line.starts_with("object " + root())) return;
        first = false;
        // Holds the worker at its first file until the hasher has reached the file in the second
        // folder.
        EXPECT_TRUE(reads->awaitRead(last));
    };
    // One hasher; the second seam is called with each path a hasher is about to read.
    worker_ = std::make_unique<scanner::ScanWorker>(malware(), whitelist(), sink, options, 1,
                                                    scanner::HashAheadSeams{{}, [reads](const std::string& path) {
                                                                                reads->record(path);
                                                                            }});
    worker_->setFinished([this] { ++finished; });
    scanner::ScanJob job;
    job.scanlist = {root()};
    runToEnd(job);
    // The four slow files and last; none of the 40 whitelisted files is counted or read ahead.
    EXPECT_EQ(worker().scannedcount(), 5);
    for (const auto& path : reads->paths()) EXPECT_FALSE(path.starts_with(whitelisted)) << path;
}

// A system out of threads: the worker alone scans every object.
TEST_F(ScanWorkerTest, ThreadsThatCannotStartLeaveTheScanToTheWorker) {
    for (int i = 0; i < 6; ++i) file("root/f" + std::to_string(i), std::to_string(i));
    file("root/sub/deep", "deep");
    for (const int started : {0, 1, 2, 3}) {  // two hashers, then the scout
        SCOPED_TRACE(started);
        sink.clear();
        auto count = std::make_shared<std::atomic<int>>(0);
        scanner::HashAheadSeams seams;
        // Lets the first `started` thread starts succeed and throws EAGAIN from the rest, as a
        // system out of threads would.
        seams.startingThread = [count, started] {
            if (++*count > started) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        scanner::ScanWorker scan(malware(), whitelist(), sink, options, 2, seams);
        scanner::ScanJob job;
        job.scanlist = {root()};
        ASSERT_TRUE(scan.start(job));
        scan.wait();
        // Every case scans all seven files and finds nothing, however many helper threads began.
        EXPECT_EQ(scan.scannedcount(), 7);
        EXPECT_EQ(sink.lines().back(), "counts 7 0");
    }
}

// A hasher stuck in the kernel (a hung network folder) holds up neither
// Stop nor the end of the run.
TEST_F(ScanWorkerTest, StopReturnsWhileAHasherIsBlockedInItsRead) {
    file("root/first", "first");
    const auto blocked = file("root/sub/blocked", "blocked");
    const auto reads = std::make_shared<ReadLog>();
    sink.hook = [&](const std::string& line) {
        if (line == "object " + blocked) {
            reads->record("worker");  // it waits for the hasher next
        } else if (line.starts_with("object " + root())) {
            EXPECT_TRUE(reads->awaitRead(blocked));
        }
    };
    worker_ = std::make_unique<scanner::ScanWorker>(
        malware(), whitelist(), sink, options, 1, scanner::HashAheadSeams{{}, [reads, blocked](const std::string& path) {
                                                      reads->record(path);
                                                      // Keeps the hasher inside its read of blocked until
                                                      // release, up to 10 s.
                                                      if (path == blocked) reads->holdUntilReleased();
                                                  }});
    worker_->setFinished([this] { ++finished; });
    scanner::ScanJob job;
    job.scanlist = {root()};
    ASSERT_TRUE(worker().start(job));
    ASSERT_TRUE(reads->awaitRead("worker"));
    const auto stopped = std::chrono::steady_clock::now();
    worker().stop();
    worker().wait();
    // The stop must not wait for the held hasher.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(worker().running());
    reads->release();  // the hasher left behind ends on its own
}

// A failure on a thread reading ahead (out of memory) ends the run as a
// failure of the worker does.
TEST_F(ScanWorkerTest, FailureOfAHasherEndsTheRunWithALogLine) {
    file("root/first", "first");
    const auto failing = file("root/sub/failing", "failing");
    const auto reads = std::make_shared<ReadLog>();
    bool first = true;
    sink.hook = [&](const std::string& line) {
        if (!first || !line.starts_with("object " + root())) return;
        first = false;
        // Tells the seam the worker is at its first file, then waits until the hasher has started
        // on failing.
        reads->record("worker");
        EXPECT_TRUE(reads->awaitRead(failing));
    };
    worker_ = std::make_unique<scanner::ScanWorker>(
        malware(), whitelist(), sink, options, 1, scanner::HashAheadSeams{{}, [reads, failing](const std::string& path) {
                                                      if (path != failing) return;
                                                      // Throws only for failing, and only once the worker
                                                      // is held at its first file.
                                                      reads->awaitRead("worker");  // at the first file
                                                      reads->record(path);
                                                      throw std::bad_alloc();
                                                  }});
    worker_->setFinished([this] { ++finished; });
    scanner::ScanJob job;
    job.scanlist = {root(), file("after", "after")};
    runToEnd(job);
    EXPECT_TRUE(hasLine("log Debug | Reading ahead failed: std::bad_alloc"));
    // Whether failing was reported before the failure reached the worker varies, so the count is 1
    // or 2.
    EXPECT_EQ(worker().scannedcount(), 1 + static_cast<int>(hasLine("object " + failing)));  // "after" is not reached
    // As with a failure of the worker, no elapsed lines follow.
    EXPECT_TRUE(sink.with("elapsed").empty());
}

// Files the worker passes over without a read (whitelisted, dangling links)
// do not hold up the hashers: they read every file after them.
TEST_F(ScanWorkerTest, FilesPassedOverLeaveTheReadingToTheHashers) {
    std::vector<std::string> rows;
    for (int i = 0; i < 150; ++i) {
        // 150 whitelisted files and 150 dangling links, none of which the worker reads.
        rows.push_back(file("root/w" + std::to_string(i), "w"));
        std::filesystem::create_symlink("nowhere", root() + "/l" + std::to_string(i));
    }
    std::vector<std::string> large;
    for (int i = 0; i < 32; ++i)
        large.push_back(engine_test::sparseFile(sandbox.root() / "root/sub" / std::to_string(i), 64 << 10));
    openDatabases({}, rows);
    const auto reads = std::make_shared<ReadLog>();
    bool first = true;
    sink.hook = [&](const std::string& line) {
        if (!first || !line.starts_with("object " + root())) return;
        first = false;
        // The worker's first report waits until the hashers have read every large file.
        for (const auto& path : large) ASSERT_TRUE(reads->awaitRead(path));
    };
    // Starts at 1 so that a finished callback that never ran fails the check.
    std::atomic<std::uint64_t> workerBytes{1};
    worker_ = std::make_unique<scanner::ScanWorker>(malware(), whitelist(), sink, options, 2,
                                                    scanner::HashAheadSeams{{}, [reads](const std::string& path) {
                                                                                reads->record(path);
                                                                            }});
    worker_->setFinished([&] {
        workerBytes = platform::threadIoCounters().bytesRead;  // on the worker's thread
        ++finished;
    });
    scanner::ScanJob job;
    job.scanlist = {root()};
    runToEnd(job);
    // The 150 dangling links and the 32 large files; the whitelisted files are not counted.
    EXPECT_EQ(worker().scannedcount(), 150 + 32);
    // The worker itself read no bytes: every file's content came from the hashers.
    EXPECT_EQ(workerBytes, 0u);
}

}  // namespace
