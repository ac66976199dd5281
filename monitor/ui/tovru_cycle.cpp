// The check timer's tick, its cycle on a worker thread, and View Log File.
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <thread>

#include "common/malware_db.h"
#include "common/whitelist.h"
#include "monitor/core/check_cycle.h"
#include "monitor/ui/tovru.h"

monitor::CheckContext Tovru::cycleContext() {
    // Copies of what the window may change while the cycle runs.
    return monitor::CheckContext{
        processes_, mdb.get(), whitelistdb ? &whitelistdb->table() : nullptr, *monitorlog, sounds, heuristiclevel,
        text(130), closing,
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { dialogs_.beep(desktop::BeepKind::Exclamation); }, Qt::QueuedConnection);
        },
        &hashes_};
}

void Tovru::processlisttimerTimer() {
    if (cycleRunning_ || !monitorlog) return;
    processlisttimer->stop();
    // A database update replaced the file; a new file that cannot be opened is said once.
    if (std::string failure; mdb && !mdb->reopenIfChanged(&failure) && !failure.empty()) {
        monitorlog->add("debug", failure);
        QMetaObject::invokeMethod(this, [this, failure] { reportError(failure); }, Qt::QueuedConnection);
    }
    cycleRunning_ = true;
    malwarefound = false;
    std::string failure;
    {
        QEventLoop loop;
        std::thread worker([this, &loop, &failure, context = cycleContext()] {
            try {
                malwarefound = monitor::CheckProcesses(snapshots, context);
            } catch (const std::exception& e) {
                failure = e.what();
            } catch (...) {
                failure = "Unknown exception";
            }
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();  // the loop also ends when the application quits
    }
    cycleRunning_ = false;
    if (!failure.empty()) monitorlog->add("debug", failure);
    runDeferred();
    // Cycles go on while the alert is open: the next interval starts now.
    if (timerOn_ && !closing) processlisttimer->start();
    if (failure != lastCycleFailure_) {
        lastCycleFailure_ = failure;
        if (!failure.empty()) showError(failure);
    }
    if (malwarefound && !closing && !alertOpen_) showAlert();
}

// One alert at a time; the findings of the cycles while it is open open none.
void Tovru::showAlert() {
    alertOpen_ = true;
    taskdlg.icon = desktop::TaskIcon::Warning;
    taskdlg.title = QString::fromStdString(text(62));
    taskdlg.instruction = QString::fromStdString(text(119));
    taskdlg.content = QString::fromStdString(text(120));
    taskdlg.buttons = desktop::TaskButtons::Ok;
    taskdlg.Execute();
    alertOpen_ = false;
}

void Tovru::ViewLogFile1Click() {
    whenIdle([this] {
        setCheckTimer(false);
        if (mdb && monitorlog) {
            monitor::CheckProcesses(snapshots, cycleContext());
            for (const auto& slot : snapshots.plist) {
                if (slot.path.empty()) continue;
                char id[16];
                std::snprintf(id, sizeof id, "%10d", slot.pid);
                monitorlog->add("process", "id: " + std::string(id) + ", name: " + slot.path + ": " + slot.description);
            }
            monitorlog->save();
        }
        if (monitorlog) openInTextViewer(monitorlog->path());
        setCheckTimer(true);
    });
}
