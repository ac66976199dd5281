#pragma once
// Shows a file in the desktop's file manager; opens pages and files with the
// desktop's programs.
#include <QString>

class QObject;

namespace desktop {

// The item URI for the file manager's ShowItems call as dbus-send takes it:
// an encoded file URL whose commas (dbus-send's list separator) are escaped.
QString FileManagerItemUri(const QString& path);

// Asks the file manager (org.freedesktop.FileManager1.ShowItems, through
// dbus-send run with an argument list) to show the item selected; when that
// service cannot be reached, opens the item's folder instead. Does not wait;
// reports nothing.
void ShowItemInFileManager(QObject* owner, const QString& path);

// Opens a URL or file with the program the desktop registered for it
// (xdg-open, run with an argument list). Does not wait; reports nothing.
void OpenWithDesktop(const QString& target);

}  // namespace desktop
