/*
 * Runs one scan on its own thread. start() resets the checker and the shared RunControl. run()
 * starts the read-ahead, checks the processes and then the scan-list entries through the checker,
 * and reports the outcome. Steps test the RunControl for pause and stop between objects.
 */
#include "scanner/core/scan_worker.h"

#include <exception>

#include <sys/resource.h>
#include <unistd.h>
#include <sys/stat.h>

#include "common/md5.h"
#include "common/whitelist.h"
#include "scanner/core/archive_scan.h"
#include "scanner/core/scan_sink.h"
#include "scanner/core/scan_targets.h"

namespace scanner {
namespace {

// The lowest weight of the normal policy: a scan yields to other work but
// still progresses on a busy system. Where the system refuses, the thread
// keeps its priority.
void lowerToBackgroundPriority() {
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
}

bool isExistingFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

ScanWorker::ScanWorker(common::MalwareDatabase& database, common::WhitelistDatabase& whitelist, ScanSink& sink,
                       const ScanOptions& options, unsigned hashThreads, HashAheadSeams seams)
    : whitelist_(whitelist),
      sink_(sink),
      ahead_(control_, hashThreads, std::move(seams)),
      checker_(database, sink, options, control_->stopFlag(), &ahead_) {}

ScanWorker::~ScanWorker() {
    stop();
    wait();
}

void ScanWorker::setFinished(std::function<void()> finished) { finished_ = std::move(finished); }

bool ScanWorker::start(ScanJob job) {
    if (running_) return false;
    // The previous run's thread may still be finishing after running_ went false. It must be
    // joined before thread_ is reassigned, since assigning to a joinable std::thread terminates
    // the program.
    wait();
    job_ = std::move(job);
    checker_.reset();
    control_->reset();
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void ScanWorker::stop() {
    control_->stop();
    ahead_.wake();
}

void ScanWorker::pause() { control_->pause(); }

void ScanWorker::resume() { control_->resume(); }

void ScanWorker::setClosing(bool closing) { closing_ = closing; }

void ScanWorker::wait() {
    // Skips the join when called on the worker thread itself, from finished_ for instance, since a
    // thread cannot join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void ScanWorker::run() {
    lowerToBackgroundPriority();
    bool completed = false;
    try {
        // Nothing whitelisted as the run begins is read ahead of the worker.
        ahead_.start(common::WhitelistMatcher(whitelist_.table().fieldValues("filepath")), checker_.digests());
        threadExecute();
        // A stop during the run leaves completed false, as does any exception below.
        completed = !control_->stopping();
    } catch (const std::exception& error) {
        try {
            sink_.addLogLine("Debug", error.what());
        } catch (...) {
            // Nothing more can be told.
        }
    } catch (...) {
        // The run ends; the window still learns that it has.
    }
    // Reached after either outcome, so the read-ahead is finished and the outcome is told even
    // when the run failed.
    ahead_.finish();
    if (job_.outcome) job_.outcome->scanEnded(checker_.foundcount(), completed);
    // running_ turns false before finished_ runs, so running() already reads false inside the
    // callback.
    running_ = false;
    if (finished_) finished_();
}

void ScanWorker::threadExecute() {
    if (!job_.cmdline) {
        for (const auto& path : job_.processlist) {
            control_->holdWhilePaused();
            // A stop still goes through endStep, so a stopped run also shows its elapsed text and
            // counts.
            if (control_->stopping()) return endStep();
            checkProcess(path);
        }
    }
    for (const auto& entry : job_.scanlist) {
        control_->holdWhilePaused();
        if (control_->stopping()) return endStep();
        if (isExistingFolder(entry)) {
            ahead_.search(entry, [this](const std::string& path) { findFile(path); });
            // The search may have ended because of stop(), so the stop is tested again before the
            // next entry.
            if (control_->stopping()) return endStep();
        } else if (job_.cmdline) {
            // Outside the command-line variant, a non-folder entry goes straight to the checker,
            // with no whitelist test or archive step.
            checkEntryFile(entry);
        } else {
            checkPath(entry);
        }
    }
    endStep();
}

void ScanWorker::checkProcess(const std::string& path) {
    sink_.setCurrentObject("[process] " + path);
    showCounts();
    if (whitelist_.IsWhitelisted(path)) {
        sink_.setCurrentObject("[process] (whitelisted) " + path);
        return;
    }
    checkPath(path);
}

// A scan-list file of the command-line variant: hashed before its archive step.
void ScanWorker::checkEntryFile(const std::string& entry) {
    const bool whitelisted = whitelist_.IsWhitelisted(entry);
    // A whitelisted entry is not hashed, and the stop flag lets a stop cut a long hash short.
    const std::string hash = whitelisted ? std::string() : common::GetFileMD5Hex(entry, common::kMaxHashedFileSize, control_->stopFlag());
    resetBars();
    if (whitelisted) return;
    // Archive members are checked before the file itself, which then gets the hash taken above.
    if (GoesToArchiveStep(entry)) ScanArchive(entry, checker_, sink_, *control_);
    checker_.CheckFile(entry, hash);
}

// Each file the folder search reports.
void ScanWorker::findFile(const std::string& path) {
    control_->holdWhilePaused();
    // Tested for each file, so pause and stop take effect inside a folder search.
    if (control_->stopping()) return;
    showCounts();
    resetBars();
    if (whitelist_.IsWhitelisted(path)) {
        sink_.setCurrentObject("(whitelisted) " + path);
        return;
    }
    if (GoesToArchiveStep(path)) ScanArchive(path, checker_, sink_, *control_);
    sink_.setCurrentObject(path);
    checkPath(path);
}

void ScanWorker::checkPath(const std::string& path) { checker_.CheckPath(path); }

void ScanWorker::endStep() {
    if (closing_) return;
    sink_.disableElapsedTimer();
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           job_.starttime);
    const std::string text = FormatElapsed(span, job_.timeWords);
    // FormatElapsed is empty under one second, so such runs show "<1 second".
    sink_.setElapsedText(text.empty() ? "<1 second" : text);
    showCounts();
}

void ScanWorker::showCounts() { sink_.setCounts(checker_.scannedcount(), checker_.foundcount()); }

void ScanWorker::resetBars() {
    sink_.setFileProgress(0);
    sink_.setArchiveProgress(0);
}

}  // namespace scanner
