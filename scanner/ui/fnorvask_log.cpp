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

void Tfnorvask::savelogfileClick() {
    if (const auto chosen = dialogs_.saveFile(this, SaveDialog1)) sessionlog_.save(chosen->toStdString());
}

void Tfnorvask::logcopytoclipboardbuttonClick() {
    QGuiApplication::clipboard()->setText(QString::fromStdString(sessionlog_.text()));
    SetStatusText(text(78));
}

void Tfnorvask::MadExceptionHandler1Exception(const std::string& message) { AddLogLine("Debug", message); }
