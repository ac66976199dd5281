#pragma once
// The scan thread: checks the process images, then each scan-list entry
// (folders searched recursively, archive members before their file), at
// background priority, and writes the run's totals at its end.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scanner/core/hash_ahead.h"
#include "scanner/core/object_checker.h"
#include "scanner/core/run_control.h"
#include "scanner/core/run_outcome.h"
#include "scanner/core/time_words.h"

namespace common {
class MalwareDatabase;
class WhitelistDatabase;
}  // namespace common

namespace scanner {

class ScanSink;
struct ScanOptions;

struct ScanJob {
    std::vector<std::string> processlist;
    std::vector<std::string> scanlist;
    // The command-line variant: no processes; a scan-list file gets the
    // whitelist test and the archive step.
    bool cmdline = false;
    std::chrono::steady_clock::time_point starttime = std::chrono::steady_clock::now();
    TimeWords timeWords;  // for the final elapsed text
    // Told the run's findings and whether it completed, as the run ends.
    RunOutcome* outcome = nullptr;
};

class ScanWorker {
public:
    // hashThreads read the next files of a folder ahead of the worker.
    ScanWorker(common::MalwareDatabase& database, common::WhitelistDatabase& whitelist, ScanSink& sink,
               const ScanOptions& options, unsigned hashThreads = HashAhead::DefaultThreads(),
               HashAheadSeams seams = {});
    ~ScanWorker();  // stops a running scan and waits for it
    ScanWorker(const ScanWorker&) = delete;
    ScanWorker& operator=(const ScanWorker&) = delete;

    // Called on the worker thread as its very last action, also after a
    // failure ended the run. Set while no run is active; must not throw.
    void setFinished(std::function<void()> finished);

    // Resets the counters and the stop flag and starts the run on a new
    // thread. Starts nothing and returns false while a run is active.
    bool start(ScanJob job);
    // Sets the stop flag, releases a pause and aborts the folder search; the
    // worker ends at its next stop test. Does not wait.
    void stop();
    // Hold the worker between two objects (or archive members), and let it go on.
    void pause();
    void resume();
    // The window is closing: the run ends without its final updates.
    void setClosing(bool closing);

    bool running() const { return running_; }
    // Waits until the thread of the last run has ended.
    void wait();

    std::int32_t scannedcount() const { return checker_.scannedcount(); }
    std::int32_t foundcount() const { return checker_.foundcount(); }

private:
    void run();
    void threadExecute();
    void checkProcess(const std::string& path);
    void checkEntryFile(const std::string& entry);
    void findFile(const std::string& path);
    void checkPath(const std::string& path);
    void endStep();
    void showCounts();
    void resetBars();

    common::WhitelistDatabase& whitelist_;
    ScanSink& sink_;
    const std::shared_ptr<RunControl> control_ = std::make_shared<RunControl>();
    HashAhead ahead_;
    ObjectChecker checker_;
    ScanJob job_;
    std::function<void()> finished_;
    std::thread thread_;

    std::atomic<bool> running_{false};
    std::atomic<bool> closing_{false};
};

}  // namespace scanner
