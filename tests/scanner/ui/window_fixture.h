#pragma once
// Headless main-window tests: the shared window fixture with scripted
// dialogs and the scanner's window.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scanner/ui/fnorvask.h"
#include "scanner/ui/scripted_dialogs.h"
#include "tests/desktop/window_fixture.h"

namespace testing_support {

// Scripted dialogs that also call onTask as each task dialog is shown, to
// look at the window at that moment.
class WatchedDialogs : public scanner::ScriptedDialogs {
public:
    std::function<void(const scanner::TaskDialogContent&)> onTask;
    scanner::TaskResult execute(QWidget* owner, const scanner::TaskDialogContent& dialog) override {
        if (onTask) onTask(dialog);
        return ScriptedDialogs::execute(owner, dialog);
    }
};

class WindowTest : public AppFolderTest {
protected:
    std::string logFile() const { return appFolder + "norvask.log"; }

    // A window created and started as the program does it.
    std::unique_ptr<Tfnorvask> start(std::vector<std::string> arguments = {}) {
        auto window = std::make_unique<Tfnorvask>(appFolder, std::move(arguments), dialogs);
        window->showAtStart();
        return window;
    }

    // The texts (after "category>") of the session log's lines.
    static std::vector<std::string> LogTexts(const Tfnorvask& window) {
        std::vector<std::string> texts;
        for (const auto& line : window.sessionLog().lines()) {
            const auto colon = line.find(": ");
            texts.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
        }
        return texts;
    }

    WatchedDialogs dialogs;
};

}  // namespace testing_support
