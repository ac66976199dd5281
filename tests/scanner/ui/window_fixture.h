#pragma once
// Headless main-window tests: the shared window fixture with scripted
// dialogs and the scanner's window.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/malware_db.h"
#include "common/md5.h"
#include "common/secrets.h"
#include "common/settings.h"
#include "common/update_records.h"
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
    void setTs(std::int64_t ts) const { common::Settings(appFolder).setTs(ts); }

    std::string file(const std::string& relative, const std::string& content = "clean") const {
        return sandbox.writeFile(relative, content).string();
    }
    // A file whose digest is the record Trojan.Linux.<name>.a.
    std::string malware(const std::string& relative, const std::string& name) {
        const std::string path = file(relative, "malware " + name);
        const std::string sig = common::GetFileMD5Hex(path);
        common::MalwareDatabase database(appFolder + "malware.abs", common::DatabasePassword(appFolder), false);
        EXPECT_EQ(common::ApplyUpdateRecord(database, {"+", "Trojan", "Linux", name, "a", sig}),
                  common::UpdateResult::Added);
        digests[path] = sig;
        return path;
    }
    // The verdict of a file that malware() made.
    static std::string Infected(const std::string& name) { return "Infected: Trojan.Linux." + name + ".a"; }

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
    std::map<std::string, std::string> digests;  // of the files that malware() made
};

}  // namespace testing_support
