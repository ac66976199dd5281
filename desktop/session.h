#pragma once
// Whether the program has a display that answers. Without one (cron, SSH, a
// system service, a dead or hung X forward, a container's offscreen
// platform) no person can see a window: a command-line job runs unattended
// on Qt's offscreen platform, a plain start says why it cannot open a window.
#include <QString>
#include <chrono>
#include <ostream>
#include <string_view>

namespace desktop {

enum class Display {
    Answers,     // a display that answers, or a platform with screens that the caller chose
    Screenless,  // the caller chose a platform without screens (QT_QPA_PLATFORM offscreen or minimal)
    None,        // neither DISPLAY nor WAYLAND_DISPLAY is set
    Dead,        // a display is named, but none that is named answers
};

// A display that has not answered within this time does not answer.
inline constexpr std::chrono::milliseconds kDisplayAnswersWithin{5000};

// Looks at QT_QPA_PLATFORM, then asks the X server that DISPLAY names for its
// set-up (the screen that DISPLAY names must be one of its screens) and the
// Wayland compositor that WAYLAND_DISPLAY names for a round trip, each
// waited for at most answerWithin. When only the Wayland display answers,
// the program is told to use it.
Display ProbeDisplay(std::chrono::milliseconds answerWithin = kDisplayAnswersWithin);

// A plain start can open its windows: a display answers, or the caller chose
// a platform without screens.
bool WindowsCanOpen(Display display);

// First thing at start: standard descriptors that the caller left closed
// (2>&-, a service started without them) are opened on /dev/null, so that no
// file or connection the program opens takes their place.
void OpenStandardDescriptors();

// For a run that nobody watches: windows go to the offscreen platform, the
// display variables are dropped (nothing tries to reach a dead display), the
// toolkit's own notices are not printed, and a closed stdout does not end the
// program (SIGPIPE ignored). Called before the application object exists, or
// after it when the window platform could not start.
void GoUnattended();

// The line a plain start that cannot open its windows writes on stderr; its
// exit code is common::kExitFailed.
void SayDesktopNeeded(std::string_view program, Display display, std::ostream& errors);

// The same for a window platform that was asked for but could not start,
// with what the toolkit said of it.
void SayPlatformFailed(std::string_view program, const QString& platform, const QString& reason, std::ostream& errors);

}  // namespace desktop
