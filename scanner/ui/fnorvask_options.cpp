// Language texts and the options: language box, Sounds, Live News and the
// heuristic level.
#include <QAction>
#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>

#include "common/language.h"
#include "common/messages.h"
#include "common/settings.h"
#include "platform/window_messages.h"
#include "scanner/ui/fnorvask.h"
#include "scanner/ui/step_slider.h"

namespace {

// Overload resolution picks the setter from the control's static type, so the caption lambda's
// auto parameter needs no casts. Menus and group boxes take a title; every button type goes
// through QAbstractButton.
void SetCaption(QLabel* control, const QString& text) { control->setText(text); }
void SetCaption(QAbstractButton* control, const QString& text) { control->setText(text); }
void SetCaption(QAction* control, const QString& text) { control->setText(text); }
void SetCaption(QMenu* control, const QString& text) { control->setTitle(text); }
void SetCaption(QGroupBox* control, const QString& text) { control->setTitle(text); }

// The window class looked up by languagecomboSelect to tell the monitor to reload its language.
constexpr const char* kMonitorWindowClass = "tovru";

}  // namespace

// Builds pairs of language key and setter, each capturing a widget pointer, so it must run after
// the widgets are created. Keys may repeat: 36 feeds both select-all checkboxes.
std::vector<Tfnorvask::CaptionTarget> Tfnorvask::captionTargets() {
    std::vector<CaptionTarget> targets;
    auto caption = [&targets](int key, auto* control) {
        targets.emplace_back(key, [control](const QString& text) { SetCaption(control, text); });
    };
    // The tab index is looked up each time the text is applied, so it follows the page wherever it
    // sits in PageControl1.
    auto tab = [&targets, this](int key, QWidget* page) {
        targets.emplace_back(key, [this, page](const QString& text) {
            PageControl1->setTabText(PageControl1->indexOf(page), text);
        });
    };
    // Sets the header text of one column of the list, chosen by index.
    auto column = [&targets](int key, QTreeWidget* list, int index) {
        targets.emplace_back(key, [list, index](const QString& text) { list->headerItem()->setText(index, text); });
    };

    caption(1, File1);
    caption(2, Exit1);
    caption(6, Help1);
    tab(7, Hometab);
    tab(8, updatetab);
    tab(9, scanpage);
    tab(3, optionstab);
    tab(10, reportpage);
    tab(11, whitelisttab);
    tab(12, quarantinetab);
    tab(13, logtab);
    tab(14, abouttab);
    caption(16, secureconnectlabel);
    caption(44, languagelabel);
    caption(17, databaseversionlabel);
    caption(18, entrieslabel);
    caption(19, lastupdatelabel);
    caption(20, checkupdatebutton);
    caption(21, elapsedtimelabel);
    caption(22, objectsscannedlabel);
    caption(23, malwarefoundlabel);
    caption(24, currentobjectlabel);
    caption(25, fileprogresslabel);
    caption(26, archiveprogresslabel);
    caption(54, scanoptions_groupbox);
    caption(27, smartscanbutton);
    caption(28, smartscaninfolabel);
    caption(29, fullscanbutton);
    caption(30, fullscanbuttoninfolabel);
    caption(32, startbutton);
    caption(33, stopbutton);
    caption(34, pausebutton);
    caption(35, resumebutton);
    caption(4, soundscb);
    caption(5, livenewscb);
    caption(31, heuristics);
    caption(134, paranoidlabel);
    caption(135, relaxedlabel);
    caption(36, selectallreportcb);
    column(56, report, 0);
    column(57, report, 1);
    caption(37, repairbutton);
    caption(38, savereportbutton);
    caption(39, clearreportbutton);
    caption(58, AddtoWhitelist1);
    caption(59, JumptoLocation1);
    caption(40, addfilebutton);
    caption(41, addfolderbutton);
    caption(42, whitelistremovebutton);
    caption(43, whitelistclearbutton);
    caption(36, selectallquarantinecb);
    caption(45, qrestorebutton);
    caption(46, qdeletebutton);
    column(75, zipView, 0);
    column(76, zipView, 1);
    column(77, zipView, 2);
    caption(47, logcopytoclipboardbutton);
    caption(133, savelogfile);
    caption(48, submitmalwarebutton);
    caption(49, reportfalsepositivebutton);
    caption(50, creditsbutton);
    return targets;
}

// Reads the language section from settings on each call. Captions are applied before texts_ is
// reloaded, so text() returns the new language only after this returns.
void Tfnorvask::LoadLanguageTexts() {
    const std::string section = common::Settings(appFolder_).language();
    const common::LanguageFile file(appFolder_ + "language.ini");
    for (const auto& [key, apply] : captions_) apply(QString::fromStdString(file.text(section, key)));
    texts_.load(file, section);
}

QString Tfnorvask::text(int key) const { return QString::fromStdString(texts_.text(key)); }

// Every field of the shared taskdlg is overwritten on each call, so nothing carries over from an
// earlier task.
scanner::TaskResult Tfnorvask::ShowTask(const QString& title, const QString& instruction, const QString& content,
                                        scanner::TaskIcon icon, scanner::TaskButtons buttons) {
    taskdlg.title = title;
    taskdlg.instruction = instruction;
    taskdlg.content = content;
    taskdlg.icon = icon;
    taskdlg.buttons = buttons;
    return taskdlg.Execute();
}

// The flags are read before the checkboxes are set to match, because the click handlers flip the
// flags rather than read the boxes.
void Tfnorvask::readOptions() {
    const common::Settings settings(appFolder_);
    sounds = settings.sounds();
    livenews = settings.liveNews();
    soundscb->setChecked(sounds);
    livenewscb->setChecked(livenews);
    languagecombo->setEditText(QString::fromStdString(settings.language()));
    // The stored level first passes through ScannerHeuristicLevel, then goes to heuristiclevel,
    // scanoptions and the label alike.
    heuristiclevel = common::ScannerHeuristicLevel(settings.heuristicLevel());
    scanoptions.heuristicLevel = heuristiclevel;
    heuristicslabel->setNum(heuristiclevel);
    // Placing the slider is no change of the level: a level above the
    // slider's range stays as read.
    const QSignalBlocker blocker(JvxSlider1);
    JvxSlider1->setValue(heuristiclevel);
}

// The current text is saved before clear() and put back afterwards. Index -1 leaves no item
// selected, so a language missing from the file still shows by name.
void Tfnorvask::fillLanguageList() {
    const QString language = languagecombo->currentText();
    QStringList names;
    for (const auto& name : common::LanguageFile(appFolder_ + "language.ini").languages())
        names.push_back(QString::fromStdString(name));
    // A sorted list box orders its items by the user's locale, without regard to case.
    QCollator order;
    order.setCaseSensitivity(Qt::CaseInsensitive);
    // The QCollator serves directly as the sort comparator.
    std::sort(names.begin(), names.end(), order);
    languagecombo->clear();
    languagecombo->addItems(names);
    languagecombo->setCurrentIndex(-1);
    languagecombo->setEditText(language);
}

void Tfnorvask::languagecomboSelect() {
    common::Settings(appFolder_).setLanguage(languagecombo->currentText().toStdString());
    LoadLanguageTexts();
    const platform::WindowHandle monitor = platform::findWindow(kMonitorWindowClass);
    // The message is posted only when findWindow returns above 32; posting does not wait for the
    // monitor to act.
    if (monitor > 32) platform::postMessage(monitor, common::WM_RELOADLANGUAGE, 0, 0);
}

void Tfnorvask::soundscbClick() {
    // While loading, a click changes nothing. Otherwise the stored flag is toggled rather than
    // read from the checkbox, so flag and box must already agree.
    if (loading) return;
    sounds = !sounds;
    common::Settings(appFolder_).setSounds(sounds);
}

void Tfnorvask::livenewscbClick() {
    if (loading) return;
    livenews = !livenews;
    common::Settings(appFolder_).setLiveNews(livenews);
    // Turning news on loads the page at once. Turning it off only shows a notice; the current page
    // stays until ShowHomePage runs again.
    if (livenews)
        ShowHomePage();
    else
        ShowTask(text(87), text(88), text(89), scanner::TaskIcon::Information, scanner::TaskButtons::Ok);
}

// Any slider change is saved to settings at once; only readOptions, by blocking signals, moves the
// slider without saving. The level is narrowed to uint8_t for heuristiclevel, while scanoptions
// and the label get the int.
void Tfnorvask::JvxSlider1Change() {
    const int level = JvxSlider1->value();
    heuristiclevel = static_cast<std::uint8_t>(level);
    scanoptions.heuristicLevel = level;
    heuristicslabel->setNum(level);
    common::Settings(appFolder_).setHeuristicLevel(level);
}
