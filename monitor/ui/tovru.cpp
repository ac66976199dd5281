// The monitor window's frame: components, start-up at every showing, hiding
// and showing, ending, the window messages and the language texts.
#include "monitor/ui/tovru.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "common/app_paths.h"
#include "common/exit_codes.h"
#include "common/language.h"
#include "common/malware_db.h"
#include "common/messages.h"
#include "common/secrets.h"
#include "common/settings.h"
#include "common/whitelist.h"
#include "monitor/ui/busy_indicator.h"
#include "monitor/ui/power_messages.h"
#include "monitor/ui/session_end.h"
#include "platform/autostart.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "platform/window_messages.h"
#include "common/product_info.h"
#include "desktop/application.h"

namespace {

namespace fs = std::filesystem;

// Language keys whose texts LoadLanguageTexts keeps in texts_ for text(). Any key not listed here
// makes text() return an empty string.
constexpr int kHeldTexts[] = {115, 116, 117, 118, 62, 119, 120, 130};

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Creates the folder (one level) when it is missing; throws when it cannot.
void EnsureFolder(const std::string& file) {
    // Only the last level is made: for "a/b/x.log" with neither a nor a/b present,
    // create_directory fails and this throws. The error_code stops the filesystem calls from
    // throwing, so a failed is_directory check just leads to the creation attempt.
    const fs::path folder = fs::path(file).parent_path();
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    if (!fs::create_directory(folder, ec))
        throw std::runtime_error("Cannot create folder \"" + folder.string() + "\"");
}

}  // namespace

// The hooks are set before createComponents, because it calls lookForTray, which calls
// trayAvailable. They are also set before FormCreate, whose guard reports through reportError.
Tovru::Tovru(std::string appFolder, desktop::Dialogs& dialogs, platform::ProcessSource& processes, QWidget* parent)
    : QMainWindow(parent), taskdlg(dialogs, this), appFolder_(std::move(appFolder)), dialogs_(dialogs),
      processes_(processes) {
    openInTextViewer = [](const std::string& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path))); };
    reportError = [this](const std::string& message) { showError(message); };
    trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
    createComponents();
    connectHandlers();
    guard([this] { FormCreate(); });
}

Tovru::~Tovru() = default;

void Tovru::createComponents() {
    setWindowTitle(QStringLiteral("Ostrivel 2010"));
    setWindowIcon(desktop::IconFile(appFolder_ + "ostrivelgui.png"));
    auto* client = new QWidget(this);
    client->setFixedSize(448, 304);
    setCentralWidget(client);

    progress = new monitor::BusyIndicator(client);
    progress->setGeometry(320, 20, 60, 60);
    whitelistallbtn = new QPushButton(QStringLiteral("Whitelist All"), client);
    whitelistallbtn->setGeometry(68, 24, 217, 25);
    clearwhitelistbtn = new QPushButton(QStringLiteral("Clear Whitelist"), client);
    clearwhitelistbtn->setGeometry(68, 55, 217, 25);
    Memo1 = new QPlainTextEdit(client);
    Memo1->setGeometry(8, 96, 432, 193);
    Memo1->setReadOnly(true);
    setTabOrder(whitelistallbtn, clearwhitelistbtn);
    setTabOrder(clearwhitelistbtn, Memo1);

    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    ViewLogFile1 = File1->addAction(style()->standardIcon(QStyle::SP_FileIcon), QStringLiteral("&View Log File"));
    File1->addSeparator();
    Exit1 = File1->addAction(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("E&xit"));
    Options1 = menuBar()->addMenu(QStringLiteral("&Options"));
    StartwithWindows1 = Options1->addAction(QStringLiteral("&Start with Windows"));
    StartwithWindows1->setCheckable(true);

    tipopupmenu = new QMenu(this);
    Close1 = tipopupmenu->addAction(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("&Close"));
    traylookout = new QTimer(this);
    traylookout->setInterval(3000);
    connect(traylookout, &QTimer::timeout, this, &Tovru::lookForTray);
    // traylookout must exist before this call, which starts it when there is no notification area
    // yet. tipopupmenu must exist too, since the icon takes it as its menu.
    lookForTray();

    processlisttimer = new QTimer(this);
    processlisttimer->setInterval(1000);
    processlisttimer->setSingleShot(true);  // a tick starts the next interval when it ends

    classEndpoint_ = new platform::WindowClassEndpoint("Tovru", this);
    power_ = new monitor::PowerMessages(this);
    sessionEnd_ = new monitor::SessionEnd(this);
}

void Tovru::lookForTray() {
    // The icon is made only once, and later timer ticks return here. Until a notification area
    // appears, the check repeats every 3 s.
    if (JvTrayIcon1) return;
    if (!trayAvailable()) {
        traylookout->start();
        return;
    }
    traylookout->stop();
    const QIcon icon = windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon) : windowIcon();
    JvTrayIcon1 = new QSystemTrayIcon(icon, this);
    JvTrayIcon1->setToolTip(QString::fromLatin1(kApplicationTitle));
    JvTrayIcon1->setContextMenu(tipopupmenu);
    connect(JvTrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a double click toggles the window; other activation reasons do nothing here.
        if (reason == QSystemTrayIcon::DoubleClick) guard([this] { JvTrayIcon1DblClick(); });
    });
    JvTrayIcon1->show();
}

// closeEvent and ApplicationEvents1Minimize hide the window only when this is true, so the window
// is never hidden without a visible icon to bring it back.
bool Tovru::hidesToTray() const { return JvTrayIcon1 && JvTrayIcon1->isVisible(); }

void Tovru::connectHandlers() {
    on(ViewLogFile1, &QAction::triggered, &Tovru::ViewLogFile1Click);
    on(Exit1, &QAction::triggered, &Tovru::Exit1Click);
    on(Close1, &QAction::triggered, &Tovru::Close1Click);
    // The handler sets the check mark; undo the automatic one first.
    connect(StartwithWindows1, &QAction::triggered, this, [this](bool checked) {
        StartwithWindows1->setChecked(!checked);
        guard([this] { StartwithWindows1Click(); });
    });
    on(whitelistallbtn, &QPushButton::clicked, &Tovru::whitelistallbtnClick);
    on(clearwhitelistbtn, &QPushButton::clicked, &Tovru::clearwhitelistbtnClick);
    on(processlisttimer, &QTimer::timeout, &Tovru::processlisttimerTimer);
    // Class-endpoint and power messages share one guarded handler; lParam is dropped and the
    // handler's bool result is ignored.
    auto message = [this](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t) {
        guard([this, msg, wParam] { ApplicationEvents1Message(msg, wParam); });
    };
    connect(classEndpoint_, &platform::WindowClassEndpoint::messageReceived, this, message);
    connect(power_, &monitor::PowerMessages::messageReceived, this, message);
    connect(classEndpoint_, &platform::WindowClassEndpoint::activateRequested, this,
            [this] { guard([this] { activateFromSecondStart(); }); });
    connect(sessionEnd_, &monitor::SessionEnd::ending, this, [this] { guard([this] { sessionEnding(); }); });
}

// Exceptions from handler go to reportError, which is checked first because it may be empty.
void Tovru::guard(const std::function<void()>& handler) {
    desktop::RunGuarded(handler, [this](const std::string& message) {
        if (reportError) reportError(message);
    });
}

// During a cycle the action is queued for runDeferred, in request order. Otherwise it runs at once
// and is not guarded here, so callers wrap it themselves.
void Tovru::whenIdle(std::function<void()> action) {
    if (cycleRunning_) deferred_.push_back(std::move(action));
    else action();
}

void Tovru::runDeferred() {
    // cycleRunning_ is checked before each action because a deferred action can start a cycle,
    // which leaves the rest queued. Each action is moved out and popped before it runs.
    while (!deferred_.empty() && !cycleRunning_) {
        auto action = std::move(deferred_.front());
        deferred_.pop_front();
        guard(action);
    }
}

void Tovru::addMemoLine(const QString& line) { Memo1->appendPlainText(line); }

// Every error goes to stderr and the memo. errorShown_ stops a second dialog from opening while
// the first one's loop runs; errors that arrive meanwhile are only written out.
void Tovru::showError(const std::string& message) {
    std::fprintf(stderr, "ostrivelgui: %s\n", message.c_str());
    addMemoLine(Q(message));
    if (errorShown_) return;
    errorShown_ = true;
    desktop::TaskDialogContent box;
    box.title = QString::fromLatin1(kApplicationTitle);
    box.instruction = Q(message);
    box.icon = desktop::TaskIcon::Error;
    dialogs_.execute(this, box);
    errorShown_ = false;
}

// timerOn_ keeps the requested state. While a cycle runs, the timer is not started here, but
// stopping always takes effect at once.
void Tovru::setCheckTimer(bool on) {
    timerOn_ = on;
    if (!on) processlisttimer->stop();
    else if (!cycleRunning_) processlisttimer->start();
}

// Empty for any key not in kHeldTexts, or before LoadLanguageTexts has run.
std::string Tovru::text(int key) const {
    const auto found = texts_.find(key);
    return found == texts_.end() ? std::string() : found->second;
}

void Tovru::showAtStart() {
    show();
}

// starting stays true until FormShow finishes, which keeps the minimize and restore handlers idle.
// closing false means a close only hides the window.
void Tovru::FormCreate() {
    formvisible = true;
    closing = false;
    starting = true;
}

void Tovru::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only shows the program asks for start FormShow, not shows the window system reports, and
    // never in the middle of a cycle. FormShow therefore reruns at every show() from hidden.
    if (!event->spontaneous()) whenIdle([this] { guard([this] { FormShow(); }); });
}

void Tovru::FormShow() {
    // Each showing starts over: the memo is cleared, the texts are reloaded and a new MonitorLog
    // replaces the previous one.
    Memo1->clear();
    addMemoLine(QStringLiteral("Initializing"));
    LoadLanguageTexts();
    const std::string logFile = common::GetUserDataFolder() + "ostrivelgui.log";
    monitorlog = std::make_unique<monitor::MonitorLog>(logFile);
    if (!monitorlog->loadError().empty())
        // Shown once this showing is done: the checks start meanwhile.
        QMetaObject::invokeMethod(
            this, [this, error = monitorlog->loadError()] { reportError(error); }, Qt::QueuedConnection);
    // Constructing the log only reads, so a missing folder just gives an empty log; the folder is
    // made here, before any save needs it.
    EnsureFolder(logFile);
    setWindowTitle(QStringLiteral("Ostrivel! 2010 v%1").arg(Q(std::string(common::kProductVersion))));
    monitorlog->add("startup", windowTitle().toStdString());
    monitorlog->add("startup", platform::osDescription());

    // A file that is there but cannot be opened ends the program as a missing one does, saying why.
    const bool present = fs::exists(appFolder_ + "malware.abs");
    std::string unreadable;
    // Only a DatabaseError counts as unreadable; other exceptions leave FormShow and reach guard.
    if (present) {
        try {
            openMalwareDatabase();
        } catch (const platform::DatabaseError& e) {
            unreadable = e.what();
        }
    }
    if (!present || !unreadable.empty()) {
        taskdlg.icon = desktop::TaskIcon::Question;
        taskdlg.title = QStringLiteral("Database not found");
        taskdlg.instruction = QStringLiteral("Database not found!");
        // Empty when the file is missing, and the database error otherwise.
        taskdlg.content = Q(unreadable);
        taskdlg.buttons = desktop::TaskButtons::Ok;
        taskdlg.Execute();
        // endRequested_ lets main return exitCode() when this happens inside showAtStart, before
        // app.exec runs, because exit ends no loop then. At later showings, exit ends the running
        // loop.
        endRequested_ = true;
        // A start that failed, unless the session ended while the dialog waited.
        if (!closing) exitCode_ = common::kExitFailed;
        QCoreApplication::exit(exitCode_);
        return;
    }
    addMemoLine(QStringLiteral("Malware database ready"));
    // Both databases are opened only once, because the open functions return early when already
    // open.
    openWhitelistDatabase();
    addMemoLine(QStringLiteral("Whitelist database ready"));

    const common::Settings settings(appFolder_);
    sounds = settings.sounds();
    heuristiclevel = settings.heuristicLevel();
    // The check mark follows whether kRunValue is present. It is left unchanged when the run key
    // itself is missing.
    if (platform::registry::keyExists(platform::registry::Hive::CurrentUser, platform::autostart::kRunKey))
        StartwithWindows1->setChecked(platform::registry::readValue(platform::registry::Hive::CurrentUser,
                                                                    platform::autostart::kRunKey, kRunValue)
                                          .has_value());
    // Every slot is emptied, so no process from before this showing counts as seen.
    snapshots.clear();
    addMemoLine(QStringLiteral("Ostrivel! Scanning Started"));
    progress->setEnabled(true);
    setCheckTimer(true);
    starting = false;
}

void Tovru::openMalwareDatabase() {
    if (!mdb) mdb = std::make_unique<common::MalwareDatabase>(appFolder_ + "malware.abs",
                                                              common::DatabasePassword(appFolder_), true);
}

void Tovru::openWhitelistDatabase() {
    if (whitelistdb) return;
    // The user's whitelist lives in the user data folder. SeedUserWhitelist is given the app
    // folder's copy before the user's file is opened.
    const std::string file = common::GetUserDataFolder() + "whitelist.abs";
    EnsureFolder(file);
    common::SeedUserWhitelist(file, appFolder_ + "whitelist.abs");
    whitelistdb = std::make_unique<common::WhitelistDatabase>(file, common::DatabasePassword(appFolder_));
    whitelistdb->table().setIndex("indexname");
}

common::WhitelistDatabase& Tovru::whitelist() {
    // Throws rather than dereference null when FormShow has not opened the whitelist.
    if (!whitelistdb) throw std::runtime_error("The whitelist database is not open");
    return *whitelistdb;
}

void Tovru::closeEvent(QCloseEvent* event) {
    // Only Exit, Close and the session end set closing. Any other close hides the window to the
    // tray or, without a tray, minimizes it.
    if (!closing) {
        event->ignore();
        // Without a notification area the window stays reachable on the taskbar.
        if (!hidesToTray()) {
            showMinimized();
            return;
        }
        hide();
        formvisible = false;
        return;
    }
    event->accept();
    // An accepted close still waits for a running cycle before FormClose quits.
    whenIdle([this] { guard([this] { FormClose(); }); });
}

void Tovru::FormClose() {
    // monitorlog is null when no showing has created it yet.
    if (monitorlog) monitorlog->add("close", "Terminating Threads");
    setCheckTimer(false);
    if (JvTrayIcon1) JvTrayIcon1->hide();
    QCoreApplication::quit();
}

void Tovru::Exit1Click() {
    // closing must be set before close(), so that closeEvent accepts instead of hiding.
    closing = true;
    close();
}

void Tovru::Close1Click() {
    closing = true;
    close();
}

void Tovru::sessionEnding() {
    // Setting closing here also keeps exitCode_ unchanged if FormShow's database dialog is open,
    // and makes any later close event accept.
    HandleSessionEnd();
    // Every event loop ends, also that of a dialog that waits for a person.
    QCoreApplication::exit(0);
}

void Tovru::HandleSessionEnd() {
    hide();
    formvisible = false;
    closing = true;
    setCheckTimer(false);
}

void Tovru::showFromTray() {
    // Clears only the minimized bit, so a maximized window comes back maximized. show() from
    // hidden is a non-spontaneous show and runs FormShow again.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void Tovru::JvTrayIcon1DblClick() {
    // formvisible is the program's own record, toggled here, not a query of isVisible.
    if (formvisible) hide();
    else showFromTray();
    formvisible = !formvisible;
}

void Tovru::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    const auto old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    // After the state change has been carried out.
    auto handler = isMinimized() ? &Tovru::ApplicationEvents1Minimize
                   : (old & Qt::WindowMinimized) ? &Tovru::ApplicationEvents1Restore
                                                 : nullptr;
    // Queued so the handler runs after Qt has finished this state change. Becoming minimized calls
    // the minimize handler, and leaving the minimized state calls the restore handler.
    if (handler)
        QMetaObject::invokeMethod(this, [this, handler] { guard([this, handler] { (this->*handler)(); }); },
                                  Qt::QueuedConnection);
}

void Tovru::ApplicationEvents1Minimize() {
    // Without a visible tray icon, the window stays minimized on the taskbar.
    if (!starting && hidesToTray()) hide();
}

void Tovru::ApplicationEvents1Restore() {
    if (!starting) showFromTray();
}

void Tovru::activateFromSecondStart() {
    showFromTray();
    formvisible = true;
}

// Returns true for handled messages. Suspend and standby stop the checks and resume restarts them;
// any other power code returns false.
bool Tovru::ApplicationEvents1Message(std::uint32_t message, std::uintptr_t wParam) {
    switch (message) {
        case common::WM_POWERBROADCAST:
            if (wParam == monitor::PBT_APMQUERYSUSPEND || wParam == monitor::PBT_APMQUERYSTANDBY) {
                setCheckTimer(false);
                return true;
            }
            if (wParam == monitor::PBT_APMRESUMESUSPEND) {
                setCheckTimer(true);
                return true;
            }
            return false;
        case common::WM_CLOSEDATABASE:
            // Deferred while a cycle runs. The timer is stopped before the malware database is
            // destroyed, and WM_REOPENDATABASE undoes both.
            whenIdle([this] {
                addMemoLine(QStringLiteral("Database updating..."));
                setCheckTimer(false);
                mdb.reset();
            });
            return true;
        case common::WM_REOPENDATABASE:
            whenIdle([this] {
                guard([this] {
                    addMemoLine(QStringLiteral("Database update complete"));
                    // Each sleep blocks the event loop for reopenWait. If reopening throws, guard
                    // reports it and setCheckTimer(true) is skipped, so the checks stay off.
                    QThread::msleep(static_cast<unsigned long>(reopenWait.count()));
                    openMalwareDatabase();
                    QThread::msleep(static_cast<unsigned long>(reopenWait.count()));
                    setCheckTimer(true);
                });
            });
            return true;
        case common::WM_RELOADLANGUAGE:
            // Not deferred: it runs even while a cycle is in progress.
            LoadLanguageTexts();
            return true;
        default:
            return false;
    }
}

void Tovru::LoadLanguageTexts() {
    // The language is read from the settings on every call, so WM_RELOADLANGUAGE picks up a
    // changed choice. Key 2 serves both Exit and Close.
    const std::string language = common::Settings(appFolder_).language();
    const common::LanguageFile file(appFolder_ + "language.ini");
    auto t = [&](int key) { return file.text(language, key); };
    File1->setTitle(Q(t(1)));
    ViewLogFile1->setText(Q(t(15)));
    Exit1->setText(Q(t(2)));
    Options1->setTitle(Q(t(3)));
    StartwithWindows1->setText(Q(t(114)));
    Close1->setText(Q(t(2)));
    whitelistallbtn->setText(Q(t(115)));
    for (int key : kHeldTexts) texts_[key] = t(key);
    clearwhitelistbtn->setText(Q(t(79)));
}
