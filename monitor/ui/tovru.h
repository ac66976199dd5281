#pragma once
// The monitor's tray window: start-up at every showing, hiding to and coming
// back from the notification area, the window messages, the check timer and
// its cycles, and the user's actions.
//
// Cycles and window actions: a tick runs its cycle on a worker thread while
// the window's thread waits in a local event loop. Every action that touches
// the snapshots, the tables, the monitor log or the check timer goes through
// whenIdle(): while a cycle runs it is deferred and carried out, in order,
// right after the cycle has ended. So at most one cycle runs at a time, and
// nothing of the window's thread meets the cycle's state while it runs.
#include <QMainWindow>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "monitor/core/check_cycle.h"
#include "monitor/core/image_hashes.h"
#include "monitor/core/monitor_log.h"
#include "monitor/core/process_snapshots.h"
#include "desktop/dialogs.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace common {
class MalwareDatabase;
class WhitelistDatabase;
}  // namespace common
namespace platform {
class ProcessSource;
class WindowClassEndpoint;
}  // namespace platform
namespace monitor {
class BusyIndicator;
class PowerMessages;
class SessionEnd;
}  // namespace monitor

class Tovru : public QMainWindow {
    Q_OBJECT
public:
    // appFolder ends with "/" and holds the data files. Runs FormCreate.
    Tovru(std::string appFolder, desktop::Dialogs& dialogs, platform::ProcessSource& processes,
          QWidget* parent = nullptr);
    ~Tovru() override;

    // The first showing; afterwards endRequested() tells whether the program
    // must end, and exitCode() with what.
    void showAtStart();
    bool endRequested() const { return endRequested_; }
    int exitCode() const { return exitCode_; }

    // Frame (start-up, showing and hiding, ending).
    void FormCreate();
    void FormShow();
    void FormClose();
    void Exit1Click();
    void Close1Click();
    void HandleSessionEnd();
    void JvTrayIcon1DblClick();
    void ApplicationEvents1Minimize();
    void ApplicationEvents1Restore();
    // Returns whether the message was handled.
    bool ApplicationEvents1Message(std::uint32_t message, std::uintptr_t wParam);
    void LoadLanguageTexts();

    // Check cycle.
    void processlisttimerTimer();
    bool checkTimerOn() const { return timerOn_; }
    bool cycleRunning() const { return cycleRunning_; }

    // User actions.
    void ViewLogFile1Click();
    void whitelistallbtnClick();
    void clearwhitelistbtnClick();
    void StartwithWindows1Click();

    // Runs the action now, or right after the running cycle.
    void whenIdle(std::function<void()> action);

    // Seams: how the log is opened for reading, the waits of the database
    // reopen message, where an error that no handler catches goes (showError
    // unless replaced), and whether the desktop has a notification area.
    std::function<void(const std::string& path)> openInTextViewer;
    std::chrono::milliseconds reopenWait{1000};
    std::function<void(const std::string& message)> reportError;
    std::function<bool()> trayAvailable;

    // An error: a memo line and standard error, and a message box unless one
    // is open already.
    void showError(const std::string& message);
    // Makes the tray icon once the desktop has a notification area; looked
    // for again every few seconds until then.
    void lookForTray();
    // The end of the user's session (the session manager's end, SIGTERM or
    // SIGHUP): HandleSessionEnd, then the program ends.
    void sessionEnding();
    bool alertOpen() const { return alertOpen_; }

    // State.
    monitor::ProcessSnapshots snapshots;
    bool formvisible = false;
    std::atomic<bool> closing{false};
    bool starting = false;
    bool sounds = true;
    bool malwarefound = false;
    int heuristiclevel = 85;
    std::unique_ptr<monitor::MonitorLog> monitorlog;
    std::unique_ptr<common::MalwareDatabase> mdb;
    std::unique_ptr<common::WhitelistDatabase> whitelistdb;
    std::string text(int key) const;  // a held language text

    // Components.
    monitor::BusyIndicator* progress = nullptr;
    QPushButton* whitelistallbtn = nullptr;
    QPushButton* clearwhitelistbtn = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* ViewLogFile1 = nullptr;
    QAction* Exit1 = nullptr;
    QMenu* Options1 = nullptr;
    QAction* StartwithWindows1 = nullptr;
    QMenu* tipopupmenu = nullptr;
    QAction* Close1 = nullptr;
    QSystemTrayIcon* JvTrayIcon1 = nullptr;  // null where the desktop has no tray
    QTimer* processlisttimer = nullptr;
    QTimer* traylookout = nullptr;  // runs while there is no tray icon
    desktop::TaskDialog taskdlg;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    static constexpr const char* kRunValue = "ostrivel";  // the monitor's value under the Run key
    // The application's title: the tray icon's hint and the title of its
    // message boxes. Not Qt's display name, which X11 appends to every window
    // title.
    static constexpr const char* kApplicationTitle = "Ostrivel!";

    void createComponents();
    void connectHandlers();
    void guard(const std::function<void()>& handler);
    template <typename Sender, typename Signal>
    void on(Sender* sender, Signal signal, void (Tovru::*handler)()) {
        connect(sender, signal, this, [this, handler] { guard([this, handler] { (this->*handler)(); }); });
    }
    void addMemoLine(const QString& line);
    // The check timer as the handlers switch it; a tick only pauses it.
    void setCheckTimer(bool on);
    void openMalwareDatabase();
    void openWhitelistDatabase();
    monitor::CheckContext cycleContext();
    void runDeferred();
    void activateFromSecondStart();
    void showFromTray();
    common::WhitelistDatabase& whitelist();  // throws when it is not open
    bool hidesToTray() const;
    void showAlert();

    std::string appFolder_;
    desktop::Dialogs& dialogs_;
    platform::ProcessSource& processes_;
    std::map<int, std::string> texts_;
    platform::WindowClassEndpoint* classEndpoint_ = nullptr;
    monitor::PowerMessages* power_ = nullptr;
    monitor::SessionEnd* sessionEnd_ = nullptr;
    std::deque<std::function<void()>> deferred_;
    monitor::ImageHashes hashes_;  // used by the running cycle only
    bool cycleRunning_ = false;
    bool alertOpen_ = false;
    bool errorShown_ = false;
    std::string lastCycleFailure_;  // shown only when it differs from the cycle before
    bool timerOn_ = false;
    bool endRequested_ = false;
    int exitCode_ = 0;
};
