// Language texts and the options of the main window.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <cstdint>
#include <filesystem>
#include <tuple>
#include <vector>

#include "common/messages.h"
#include "common/settings.h"
#include "platform/window_messages.h"
#include "scanner/ui/step_slider.h"
#include "tests/scanner/ui/window_fixture.h"

namespace {

using testing_support::WaitFor;
using OptionsTest = testing_support::WindowTest;

// Language names come from the section headers of language.ini and are sorted without regard to
// case. A stored name that is not in the list, here Klingon, still shows as the current text, and
// its texts read "missing".
TEST_F(OptionsTest, LanguageListIsSortedAndTheBoxKeepsTheStoredName) {
    sandbox.writeFile("app/norvask.ini", "[main]\r\nlanguage=Klingon\r\n");
    sandbox.writeFile("app/language.ini", testing_support::LanguageSection("English", "T") +
                                              testing_support::LanguageSection("Deutsch", "D") + "[bahasa]\r\n");
    const auto window = start();
    ASSERT_EQ(window->languagecombo->count(), 3);
    EXPECT_EQ(window->languagecombo->itemText(0), QStringLiteral("bahasa"));  // case does not count
    EXPECT_EQ(window->languagecombo->itemText(1), QStringLiteral("Deutsch"));
    EXPECT_EQ(window->languagecombo->itemText(2), QStringLiteral("English"));
    EXPECT_EQ(window->languagecombo->currentText(), QStringLiteral("Klingon"));
    EXPECT_EQ(window->startbutton->text(), QStringLiteral("missing"));
}

TEST_F(OptionsTest, PickingALanguageReloadsTheTextsAndTellsTheMonitor) {
    // Receives the messages the window sends to a window of class "Tovru".
    platform::WindowClassEndpoint monitor("Tovru");
    std::vector<std::tuple<std::uint32_t, std::uintptr_t, std::intptr_t>> received;
    QObject::connect(&monitor, &platform::WindowClassEndpoint::messageReceived,
                     [&](std::uint32_t message, std::uintptr_t w, std::intptr_t l) { received.emplace_back(message, w, l); });
    const auto window = start();
    window->languagecombo->setCurrentIndex(window->languagecombo->findText(QStringLiteral("Deutsch")));
    // setCurrentIndex emits no activated signal, so the selection handler is called directly.
    window->languagecomboSelect();

    EXPECT_EQ(common::Settings(appFolder).language(), "Deutsch");
    EXPECT_EQ(window->startbutton->text(), QStringLiteral("D32"));
    EXPECT_EQ(window->PageControl1->tabText(0), QStringLiteral("D7"));
    // The reload reaches the text table and the time words too; the Deutsch section gives "D" plus
    // the index, for example 106 for seconds.
    EXPECT_EQ(window->languageTexts().text(97), "D97");
    EXPECT_EQ(window->languageTexts().timeWords().seconds, "D106");
    // The message arrives through the event loop, so it is waited for.
    ASSERT_TRUE(WaitFor([&] { return !received.empty(); }));
    EXPECT_EQ(received.front(), std::make_tuple(common::WM_RELOADLANGUAGE, std::uintptr_t{0}, std::intptr_t{0}));
}

// Each click writes its setting at once. Turning live news off shows a notice built from texts 87
// to 89; turning it on shows none.
TEST_F(OptionsTest, OptionsStoredOffStartUncheckedAndClicksFlipAndWrite) {
    sandbox.writeFile("app/norvask.ini", "[main]\r\nsounds=0\r\nlivenews=0\r\n");
    const auto window = start();
    EXPECT_FALSE(window->soundscb->isChecked());
    EXPECT_FALSE(window->livenewscb->isChecked());
    EXPECT_FALSE(common::Settings(appFolder).sounds());

    window->soundscb->click();
    EXPECT_TRUE(window->sounds);
    EXPECT_TRUE(common::Settings(appFolder).sounds());

    window->livenewscb->click();
    EXPECT_TRUE(common::Settings(appFolder).liveNews());
    EXPECT_TRUE(dialogs.shownTasks.empty());
    window->livenewscb->click();
    EXPECT_FALSE(common::Settings(appFolder).liveNews());
    ASSERT_EQ(dialogs.shownTasks.size(), 1u);
    const auto& notice = dialogs.shownTasks.front();
    EXPECT_EQ(std::make_tuple(notice.title, notice.instruction, notice.content, notice.icon),
              std::make_tuple(QStringLiteral("T87"), QStringLiteral("T88"), QStringLiteral("T89"),
                              scanner::TaskIcon::Information));
}

// While `loading` is set, the click changes neither the member nor the stored value, and both keep
// their default of on.
TEST_F(OptionsTest, ClicksDoNothingWhileLoading) {
    const auto window = start();
    window->loading = true;
    window->soundscb->click();
    EXPECT_TRUE(window->sounds);
    EXPECT_TRUE(common::Settings(appFolder).sounds());
}

TEST_F(OptionsTest, AFailedSettingsWriteKeepsTheChangeAndBecomesADebugLine) {
    const auto window = start();
    const std::string ini = sandbox.writeFile("app/norvask.ini", "[main]\r\n").string();
    // Owner-read-only makes every later settings write fail, while the window keeps running.
    std::filesystem::permissions(ini, std::filesystem::perms::owner_read);
    auto lastLineIsDebugNamingTheFile = [&] {
        const std::string last = LogTexts(*window).back();
        // rfind at position 0 is a starts-with test: the line must begin with "Debug>" and name
        // the INI path.
        return last.rfind("Debug>", 0) == 0 && last.find(ini) != std::string::npos;
    };

    // Sounds default to on, so the click turns them off in memory even though the write fails.
    window->soundscb->click();
    EXPECT_FALSE(window->sounds);
    EXPECT_TRUE(lastLineIsDebugNamingTheFile());

    window->JvxSlider1->setValue(60);
    EXPECT_EQ(window->heuristiclevel, 60);
    EXPECT_EQ(window->heuristicslabel->text(), QStringLiteral("60"));
    EXPECT_TRUE(lastLineIsDebugNamingTheFile());

    const int deutsch = window->languagecombo->findText(QStringLiteral("Deutsch"));
    window->languagecombo->setCurrentIndex(deutsch);
    // Emitting activated goes through the signal connection rather than the handler. With the
    // write failed, the texts are not reloaded and stay at T32.
    Q_EMIT window->languagecombo->activated(deutsch);
    EXPECT_EQ(window->startbutton->text(), QStringLiteral("T32"));  // no reload
    EXPECT_TRUE(lastLineIsDebugNamingTheFile());
}

TEST_F(OptionsTest, EverySliderValueIsWrittenOnItsStepGrid) {
    const auto window = start();
    // As these pairs show, the level is rounded to the nearest multiple of 5. 72 is 2 from 70 and
    // 3 from 75, so it gives 70, and 73 gives 75.
    for (const auto& [moved, level] : std::vector<std::pair<int, int>>{{60, 60}, {72, 70}, {73, 75}, {100, 100}}) {
        window->JvxSlider1->setValue(moved);
        EXPECT_EQ(window->heuristiclevel, level);
        EXPECT_EQ(window->heuristicslabel->text(), QString::number(level));
        EXPECT_EQ(common::Settings(appFolder).heuristicLevel(), level);
    }
}

}  // namespace
