#pragma once
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "common/exit_codes.h"
#include "platform/window_messages.h"

namespace common {

// What a second start found of the instance that runs.
enum class OtherInstance {
    Activated,     // its main window was asked to come forward
    NoWindow,      // it has no main window yet
    NotAnswering,  // its window did not acknowledge the message in time: stopped or stuck
    Windowless,    // it answered that it runs without a window (unattended)
};

// Holds the named mutex; when another instance holds it, brings that
// instance's main window (found by class) forward and returns nullptr:
// this start must end (SecondStartExitCode), and *other says what it found.
// A mutex that can be neither held nor found held throws
// std::runtime_error saying why: a start never runs without it.
std::unique_ptr<platform::NamedMutex> EnsureSingleInstance(const std::string& mutexName,
                                                           const std::string& windowClass,
                                                           OtherInstance* other = nullptr);

// How a second start ends: 0 for a plain start that reached the running
// instance. A start with a command line (a job it cannot carry out) says so
// on errors and gives kExitJobRefused; one whose running instance does not
// answer says that and gives kExitFailed, as does a plain start beside an
// instance without a window, which also says that to tell, when given (a
// message box where a person sees it).
int SecondStartExitCode(const std::string& program, OtherInstance other, bool hasCommandLine, std::ostream& errors,
                        const std::function<void(const std::string&)>& tell = {});

}  // namespace common
