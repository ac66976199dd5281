// The session log: lines, the periodic save, saving to a chosen file, the
// clipboard copy and the exception handler.
#include <QClipboard>
#include <QGuiApplication>

#include "scanner/ui/fnorvask.h"

void Tfnorvask::AddLogLine(const std::string& category, const std::string& text) {
    sessionlog_.AddLogLine(category, text);
}

void Tfnorvask::savelogTimer() {
    try {
        sessionlog_.save(logFileName());
    } catch (const std::exception&) {
        // The next save writes every line again.
    }
}

void Tfnorvask::saveToChosenFile(const scanner::FileDialogOptions& dialog,
                                 const std::function<void(const std::string&)>& save) {
    const auto chosen = dialogs_.saveFile(this, dialog);
    if (!chosen) return;
    try {
        save(chosen->toStdString());
    } catch (const std::exception& error) {
        ShowTask(dialog.title, QStringLiteral("The file could not be saved."), QString::fromStdString(error.what()),
                 scanner::TaskIcon::Error, scanner::TaskButtons::Ok);
    }
}

void Tfnorvask::savelogfileClick() {
    saveToChosenFile(SaveLogDialog, [this](const std::string& path) { sessionlog_.save(path); });
}

void Tfnorvask::logcopytoclipboardbuttonClick() {
    QGuiApplication::clipboard()->setText(QString::fromStdString(sessionlog_.text()));
    SetStatusText(text(78));
}

void Tfnorvask::MadExceptionHandler1Exception(const std::string& message) { AddLogLine("Debug", message); }
