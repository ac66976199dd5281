// ostrivelgui: one instance per user; the tray window's message loop is the
// program's main loop.
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "common/app_paths.h"
#include "common/exit_codes.h"
#include "common/single_instance.h"
#include "monitor/ui/tovru.h"
#include "platform/descriptor_limit.h"
#include "platform/processes.h"
#include "desktop/application.h"
#include "desktop/dialogs.h"
#include "desktop/session.h"

int main(int argc, char** argv) {
    desktop::OpenStandardDescriptors();
    // A tray monitor has nothing to do where no window can be shown.
    if (const desktop::Display display = desktop::ProbeDisplay(); !desktop::WindowsCanOpen(display)) {
        desktop::SayDesktopNeeded("ostrivelgui", display, std::cerr);
        return common::kExitFailed;
    }
    common::OtherInstance other{};
    std::unique_ptr<platform::NamedMutex> instance;
    std::string failure;
    try {
        instance = common::EnsureSingleInstance("ostrivel!", "Tovru", &other);
        if (instance) common::GetUserDataFolder();  // found or made before anything is written
    } catch (const std::runtime_error& e) {
        failure = e.what();
    }
    if (!instance && failure.empty()) return common::SecondStartExitCode("ostrivelgui", other, false, std::cerr);
    platform::raiseDescriptorLimit();  // images being hashed hold theirs open
    desktop::Application app(argc, argv);
    if (!app.failedPlatform().isEmpty()) {
        desktop::SayPlatformFailed("ostrivelgui", app.failedPlatform(), app.platformFailure(), std::cerr);
        return common::kExitFailed;
    }
    desktop::QtDialogs dialogs;
    if (!failure.empty()) {
        desktop::SayStartFailed("ostrivelgui", failure, &dialogs, std::cerr);
        return common::kExitFailed;
    }
    app.setWindowIcon(desktop::IconFile(common::GetAppFolder() + "ostrivelgui.png"));
    app.setQuitOnLastWindowClosed(false);  // the window hides to the notification area
    Tovru tovru(common::GetAppFolder(), dialogs, platform::systemProcessSource());
    app.setExceptionHandler(tovru.reportError);
    tovru.showAtStart();
    if (tovru.endRequested()) return tovru.exitCode();
    return app.exec();
}
