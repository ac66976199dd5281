/*
 * Decides whether this start may run. EnsureSingleInstance returns the held named mutex on a first
 * start. On a second start it finds the running instance's window by class, asks it forward and
 * reports the outcome. SecondStartExitCode then turns that report into messages on errors and an
 * exit code.
 */
#include "common/single_instance.h"

#include <ostream>
#include <stdexcept>

namespace common {

std::unique_ptr<platform::NamedMutex> EnsureSingleInstance(const std::string& mutexName,
                                                           const std::string& windowClass, OtherInstance* other) {
    auto mutex = std::make_unique<platform::NamedMutex>(mutexName);
    if (mutex->held()) return mutex;
    // A mutex that is neither held by this start nor existing elsewhere is an error, and the start
    // stops with its text.
    if (!mutex->alreadyExists()) throw std::runtime_error(mutex->error());
    bool notAnswering = false;
    OtherInstance found = OtherInstance::NoWindow;
    // Even when no window is found, findWindow can report that one did not answer, which counts as
    // NotAnswering. No window and no such report leaves NoWindow.
    if (const auto window = platform::findWindow(windowClass, &notAnswering)) {
        bool windowless = false;
        found = !platform::setForegroundWindow(window, &windowless) ? OtherInstance::NotAnswering
                : windowless                                          ? OtherInstance::Windowless
                                                                      : OtherInstance::Activated;
    } else if (notAnswering)
        found = OtherInstance::NotAnswering;
    if (other) *other = found;
    return nullptr;
}

int SecondStartExitCode(const std::string& program, OtherInstance other, bool hasCommandLine, std::ostream& errors,
                        const std::function<void(const std::string&)>& tell) {
    if (other == OtherInstance::NotAnswering)
        errors << program << ": another instance is running but does not answer (stopped or stuck)\n";
    // A command line is refused whatever other says, after the possible note about an instance
    // that does not answer.
    if (hasCommandLine) {
        errors << program << ": another instance is running; this command line was not carried out\n";
        return kExitJobRefused;
    }
    if (other == OtherInstance::Windowless) {
        const std::string said = "another instance is running without a window (a command-line run)";
        errors << program << ": " << said << '\n';
        if (tell) tell(said);
    }
    // NotAnswering and Windowless both end with kExitFailed; only Activated and NoWindow count as
    // success.
    return other == OtherInstance::Activated || other == OtherInstance::NoWindow ? kExitSuccess : kExitFailed;
}

}  // namespace common
