/*
 * Starts desktop programs without waiting for them. It uses dbus-send to ask the file manager to
 * show an item, opening the item's folder when that fails, and xdg-open for other targets.
 * Arguments go as lists, so no shell parses the path.
 */
#include "desktop/file_manager.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace desktop {

QString FileManagerItemUri(const QString& path) {
    return QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded()).replace(QLatin1Char(','), QStringLiteral("%2C"));
}

void ShowItemInFileManager(QObject* owner, const QString& path) {
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    auto* process = new QProcess(owner);
    // Both outcomes end here: a non-zero or abnormal exit, such as a missing FileManager1 service
    // or the 5000 ms reply timeout, opens the folder instead.
    auto done = [process, folder](bool shown) {
        if (!shown) QDesktopServices::openUrl(folder);
        process->deleteLater();
    };
    QObject::connect(process, &QProcess::finished, process,
                     [done](int code, QProcess::ExitStatus status) { done(status == QProcess::NormalExit && code == 0); });
    // Only FailedToStart is handled, since that case emits no finished signal; other errors are
    // left to finished.
    QObject::connect(process, &QProcess::errorOccurred, process, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) done(false);
    });
    process->start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--reply-timeout=5000"),
                    QStringLiteral("--dest=org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                    QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
                    QStringLiteral("array:string:") + FileManagerItemUri(path), QStringLiteral("string:")});
}

void OpenWithDesktop(const QString& target) { QProcess::startDetached(QStringLiteral("xdg-open"), {target}); }

}  // namespace desktop
