#pragma once
// Rows of the quarantine list: the texts made for an archive entry, the entry
// a row stands for, the list's order, and DOS date-times.
#include <QDateTime>
#include <QString>
#include <cstdint>
#include <ctime>
#include <string>
#include <utility>

namespace scanner {

struct QuarantineRow {
    std::string date;      // the locale's short date and long time
    std::string filename;  // the name's last part
    std::string folder;    // the name's folder part with its trailing "/", or empty
};

// The row for an entry name ("/" separators) dated at the given local time.
QuarantineRow MakeQuarantineRow(const std::string& entryName, const QDateTime& when);
// An entry name's folder part (with its trailing "/", or empty) and file name.
std::pair<std::string, std::string> SplitEntryName(const std::string& entryName);
// Where a row's entry is restored from the user's view: its folder, or
// "quar" (under the current folder) for a row without one.
std::string RestoreBaseFolder(const std::string& folder);
// The list's order: a text comparison of the Date column, not a date one.
bool QuarantineRowLess(const QString& a, const QString& b);

// A DOS date and time (2-second resolution) as a local date-time; an
// impossible one gives an invalid value.
QDateTime DosDateTimeToLocal(std::uint32_t dos);
// The local time of a file time as a DOS date and time; years before 1980
// give 1980-01-01 00:00.
std::uint32_t DosDateTimeOf(std::time_t time);

}  // namespace scanner
