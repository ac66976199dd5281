// norvask6: one instance per user; the main window's message loop is the
// program's main loop. Without a display that answers a command-line run
// goes on unattended, with no window shown, and ends the program when it is
// done, as it does when the window platform cannot start; a termination
// signal ends it as a close of the window does.
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/app_paths.h"
#include "common/exit_codes.h"
#include "common/single_instance.h"
#include "desktop/application.h"
#include "desktop/dialogs.h"
#include "desktop/session.h"
#include "desktop/termination_signals.h"
#include "platform/internet_settings.h"
#include "scanner/core/product_info.h"
#include "scanner/ui/dialogs.h"
#include "scanner/ui/fnorvask.h"

int main(int argc, char** argv) {
    desktop::OpenStandardDescriptors();
    // The arguments as given (bytes: a path need not be UTF-8), before the
    // application takes its own options out.
    const std::vector<std::string> arguments(argv + 1, argv + argc);

    const desktop::Display display = desktop::ProbeDisplay();
    if (arguments.empty() && !desktop::WindowsCanOpen(display)) {
        desktop::SayDesktopNeeded("norvask6", display, std::cerr);
        return common::kExitFailed;
    }
    // A command line runs unattended unless a display answers.
    bool unattended = !arguments.empty() && display != desktop::Display::Answers;
    if (unattended) desktop::GoUnattended();

    // The Home tab's browser shares the windows' graphics contexts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    desktop::Application app(argc, argv);
    if (!app.failedPlatform().isEmpty()) {
        if (arguments.empty()) {
            desktop::SayPlatformFailed("norvask6", app.failedPlatform(), app.platformFailure(), std::cerr);
            return common::kExitFailed;
        }
        unattended = true;
        desktop::GoUnattended();
    }
    app.setWindowIcon(desktop::IconFile(common::GetAppFolder() + "norvask6.png"));

    common::OtherInstance other{};
    std::unique_ptr<platform::NamedMutex> instance;
    try {
        instance = common::EnsureSingleInstance(std::string(scanner::kInstanceMutex),
                                                std::string(scanner::kMainWindowClass), &other);
        if (instance) common::GetUserDataFolder();  // found or made before anything is written
    } catch (const std::runtime_error& e) {
        desktop::QtDialogs errorDialog;
        desktop::SayStartFailed("norvask6", e.what(), unattended ? nullptr : &errorDialog, std::cerr);
        return common::kExitFailed;
    }
    if (!instance) {
        // Only a person at a display that answers sees a message box.
        desktop::QtDialogs boxes;
        std::function<void(const std::string&)> tell;
        if (display == desktop::Display::Answers)
            tell = [&boxes](const std::string& said) { desktop::ShowStartFailure("norvask6", said, boxes); };
        return common::SecondStartExitCode("norvask6", other, !arguments.empty(), std::cerr, tell);
    }

    platform::internet_settings::fillFromEnvironment();
    std::unique_ptr<scanner::Dialogs> dialogs;
    scanner::UnattendedDialogs* unattendedDialogs = nullptr;
    if (unattended)
        dialogs.reset(unattendedDialogs = new scanner::UnattendedDialogs);
    else
        dialogs = std::make_unique<scanner::QtDialogs>();
    Tfnorvask fnorvask(common::GetAppFolder(), arguments, *dialogs);
    fnorvask.unattended = unattended;
    if (unattendedDialogs)
        unattendedDialogs->tell = [&fnorvask](const QString& line) { fnorvask.AddLogLine("Dialog", line.toStdString()); };
    app.setExceptionHandler([&fnorvask](const std::string& message) { fnorvask.MadExceptionHandler1Exception(message); });
    const desktop::TerminationSignals terminations;
    QObject::connect(&terminations, &desktop::TerminationSignals::received, &fnorvask,
                     [&fnorvask](int signalNumber) { fnorvask.endBySignal(signalNumber); });
    fnorvask.showAtStart();
    if (fnorvask.endRequested() || fnorvask.closing) return fnorvask.exitCode();
    const int loopResult = app.exec();
    return loopResult != 0 ? loopResult : fnorvask.exitCode();
}
