/*
 * Collects, under one mutex, what the run reports from any thread, and turns it into one exit code
 * at the end.
 */
#include "scanner/core/run_outcome.h"

#include "common/exit_codes.h"

namespace scanner {

void RunOutcome::oweRun() {
    const std::lock_guard lock(mutex_);
    owed_ = true;
}

void RunOutcome::setUnexamined(std::size_t count) {
    const std::lock_guard lock(mutex_);
    unexamined_ = count;
}

void RunOutcome::scanEnded(std::int32_t found, bool completed) {
    const std::lock_guard lock(mutex_);
    owed_ = false;
    found_ = found;
    completed_ = completed;
}

void RunOutcome::updateCompleted() {
    const std::lock_guard lock(mutex_);
    owed_ = false;
}

void RunOutcome::fail() {
    const std::lock_guard lock(mutex_);
    failed_ = true;
}

// Findings outrank everything: a stopped scan that found 3 items still gives kExitMalwareFound.
// completed_ starts true, so a run with no scan succeeds unless it failed or was owed and never
// ended.
int RunOutcome::exitCode() const {
    const std::lock_guard lock(mutex_);
    if (found_ > 0) return common::kExitMalwareFound;
    if (failed_ || owed_ || !completed_ || unexamined_ > 0) return common::kExitFailed;
    return common::kExitSuccess;
}

}  // namespace scanner
