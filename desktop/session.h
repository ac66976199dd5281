#pragma once
// Whether the program has a display that answers. Without one (cron, SSH, a
// system service, a dead X forward, a container's offscreen platform) no
// person can see a window: a command-line job runs unattended on Qt's
// offscreen platform, a plain start says why it cannot open a window.
#include <ostream>
#include <string_view>

namespace desktop {

enum class Display {
    Answers,     // a display that answers, or a platform with screens that the caller chose
    Screenless,  // the caller chose a platform without screens (QT_QPA_PLATFORM offscreen or minimal)
    None,        // neither DISPLAY nor WAYLAND_DISPLAY is set
    Dead,        // a display is named, but none that is named answers
};

// Looks at QT_QPA_PLATFORM, then tries to reach the X server that DISPLAY
// names and the Wayland socket that WAYLAND_DISPLAY names. When only the
// Wayland display answers, the program is told to use it.
Display ProbeDisplay();

// A plain start can open its windows: a display answers, or the caller chose
// a platform without screens.
bool WindowsCanOpen(Display display);

// Before the application object exists, for a run that nobody watches:
// windows go to the offscreen platform, the display variables are dropped
// (nothing tries to reach a dead display), the toolkit's own notices are not
// printed, and a closed stdout does not end the program (SIGPIPE ignored).
void GoUnattended();

// The line a plain start that cannot open its windows writes on stderr; its
// exit code is common::kExitFailed.
void SayDesktopNeeded(std::string_view program, Display display, std::ostream& errors);

}  // namespace desktop
