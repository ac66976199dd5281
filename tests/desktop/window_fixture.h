#pragma once
// Headless window tests of either program: one application object on the
// offscreen platform, and a sandboxed application folder with a language
// file and both databases.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/app_paths.h"
#include "common/malware_db.h"
#include "common/secrets.h"
#include "common/whitelist.h"
#include "desktop/application.h"
#include "tests/support/sandbox.h"

namespace testing_support {

// The test program's application object, made on the first call with that
// call's platform plugin.
inline desktop::Application& GuiApp(const char* platform = "offscreen") {
    static int argc = 1;
    static char name[] = "norvask-ui-test";
    static char* argv[] = {name, nullptr};
    static desktop::Application* app = [platform] {
        qputenv("QT_QPA_PLATFORM", platform);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        return new desktop::Application(argc, argv);
    }();
    return *app;
}

// Processes events until the condition holds; false after the timeout.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// "T<key>" for every language key, except the report count's word.
inline std::string LanguageSection(const std::string& name, const std::string& prefix) {
    std::string text = "[" + name + "]\r\n";
    for (int key = 1; key <= 136; ++key)
        text += std::to_string(key) + "=" + (key == 74 ? std::string("items") : prefix + std::to_string(key)) + "\r\n";
    return text;
}

class AppFolderTest : public ::testing::Test {
protected:
    static constexpr const char* kDatabaseVersion = "2024.05.17.3";

    void SetUp() override {
        GuiApp();
        appFolder = sandbox.dirString("app");
        sandbox.writeFile("app/language.ini", LanguageSection("English", "T") + LanguageSection("Deutsch", "D"));
        const std::string password = common::DatabasePassword(appFolder);
        common::MalwareDatabase::create(appFolder + "malware.abs", password, kDatabaseVersion);
        std::filesystem::create_directories(common::GetUserDataFolder());
        createWhitelist({});
    }

    // A new live whitelist with these rows.
    void createWhitelist(const std::vector<std::string>& rows) {
        std::filesystem::remove(liveWhitelist());
        common::WhitelistDatabase::create(liveWhitelist(), common::DatabasePassword(appFolder), rows);
    }

    std::string liveWhitelist() const { return common::GetUserDataFolder() + "whitelist.abs"; }

    Sandbox sandbox;
    std::string appFolder;
};

}  // namespace testing_support
