#pragma once
// Whether the program runs on a desktop. Without one (cron, SSH, a system
// service) a window cannot be shown: a command-line job runs unattended on
// Qt's offscreen platform, a plain start says that it needs a desktop.
#include <ostream>
#include <string_view>

namespace desktop {

// A display is named (DISPLAY or WAYLAND_DISPLAY), or the caller chose the
// window platform itself (QT_QPA_PLATFORM).
bool HasDesktopSession();

// Before the application object exists: windows go to the offscreen platform.
void UseOffscreenPlatform();

// The line a plain start without a desktop writes on stderr; its exit code
// is common::kExitFailed.
void SayDesktopNeeded(std::string_view program, std::ostream& errors);

}  // namespace desktop
