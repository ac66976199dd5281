#pragma once
// Headless tray-window tests: a sandboxed application folder with a language
// file and both databases, an injected process list and real child
// processes, which are the only processes a test ever ends.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/md5.h"
#include "common/update_records.h"
#include "monitor/ui/tovru.h"
#include "tests/support/fake_process_source.h"
#include "desktop/scripted_dialogs.h"
#include "tests/desktop/window_fixture.h"

extern char** environ;

namespace monitor_test {

// A child running "image 30"; killed and reaped at the end when still there.
class Child {
public:
    explicit Child(const std::string& image) {
        std::string arg0 = image, arg1 = "30";
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        if (posix_spawn(&pid_, image.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~Child() {
        if (pid_ <= 0) return;
        if (!ended_) ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    std::uint32_t id() const { return static_cast<std::uint32_t>(pid_); }
    // True once the child ended by a signal; does not wait.
    bool killed() {
        int status = 0;
        if (!ended_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            signalled_ = WIFSIGNALED(status);
        }
        return ended_ && signalled_;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    bool signalled_ = false;
};

class MonitorTest : public testing_support::AppFolderTest {
protected:
    void SetUp() override {
        AppFolderTest::SetUp();
        processes.endChildren = true;
        sandbox.dir("bin");
        std::filesystem::copy_file(testing_support::appBuildDir() / "ostrivelgui.png", appFolder + "ostrivelgui.png");
        evil = (sandbox.root() / "bin/evil").string();
        // A runnable copy of sleep with an MD5 of its own.
        sandbox.writeFile("bin/evil", testing_support::readFile(searchSleep()) + std::string("\0listed", 7));
        std::filesystem::permissions(evil, std::filesystem::perms::owner_all);
        common::MalwareDatabase db(appFolder + "malware.abs", common::DatabasePassword(appFolder), false);
        common::ApplyUpdateRecord(db, common::SplitUpdateLine("+,Trojan,Linux,Sleeper,B," + common::GetFileMD5Hex(evil)));
    }

    static std::string searchSleep() {
        for (const char* path : {"/usr/bin/sleep", "/bin/sleep"})
            if (std::filesystem::exists(path)) return path;
        return {};
    }

    std::unique_ptr<Tovru> startMonitor(platform::ProcessSource* source = nullptr) {
        auto window = std::make_unique<Tovru>(appFolder, dialogs, source ? *source : processes);
        window->openInTextViewer = [this](const std::string& path) { openedFiles.push_back(path); };
        window->reportError = [this](const std::string& message) { errors.push_back(message); };
        window->reopenWait = std::chrono::milliseconds(0);
        window->showAtStart();
        return window;
    }

    std::string monitorLogFile() const { return common::GetUserDataFolder() + "ostrivelgui.log"; }

    desktop::ScriptedDialogs dialogs;
    testing_support::FakeProcessSource processes;
    std::string evil;
    std::vector<std::string> openedFiles, errors;
};

}  // namespace monitor_test
