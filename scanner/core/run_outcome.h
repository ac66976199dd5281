#pragma once
// What the program's exit code tells of its command line (common/exit_codes.h),
// decided here alone, whichever way the run ends: completed, stopped, cut
// short by the window's close or a signal, refused, or never begun.
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace scanner {

class RunOutcome {
public:
    // The command line asks for a run (a scan, an update): it has failed
    // until it ends.
    void oweRun();
    // The scan about to begin has given paths that it cannot examine.
    void setUnexamined(std::size_t count);
    // The command line's scan ended with its findings; completed when it went
    // through all its lists without a stop. From any thread.
    void scanEnded(std::int32_t found, bool completed);
    // The command line's update has run to its end (each part that failed
    // tells fail()); an update cut short never gets here.
    void updateCompleted();
    // Something the run had to do failed (start-up, an update).
    void fail();

    // Malware found: kExitMalwareFound, even when the scan was cut short.
    // A failure, a run owed or a scan cut short, or paths not examined:
    // kExitFailed. Else kExitSuccess.
    int exitCode() const;

private:
    mutable std::mutex mutex_;
    bool owed_ = false;
    bool completed_ = true;
    bool failed_ = false;
    std::int32_t found_ = 0;
    std::size_t unexamined_ = 0;
};

}  // namespace scanner
