/*
 * Turns archive entry names into list rows and converts between DOS date-times and local times;
 * MakeQuarantineRow uses SplitEntryName for its name columns.
 */
#include "scanner/core/quarantine_list.h"

#include "common/date_time_text.h"

namespace scanner {

QuarantineRow MakeQuarantineRow(const std::string& entryName, const QDateTime& when) {
    auto [folder, filename] = SplitEntryName(entryName);
    return {common::DefaultDateTimeText(when), std::move(filename), std::move(folder)};
}

// Splits after the last slash: "/a/b.exe" gives "/a/" and "b.exe", and a name without a slash
// gives an empty folder.
std::pair<std::string, std::string> SplitEntryName(const std::string& entryName) {
    const auto slash = entryName.rfind('/');
    const std::size_t split = slash == std::string::npos ? 0 : slash + 1;
    return {entryName.substr(0, split), entryName.substr(split)};
}

std::string RestoreBaseFolder(const std::string& folder) { return folder.empty() ? "quar" : folder; }

bool QuarantineRowLess(const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; }

QDateTime DosDateTimeToLocal(std::uint32_t dos) {
    // Year since 1980 sits in bits 25..31, month in 21..24, day in 16..20, hour in 11..15, minute
    // in 5..10 and halved seconds in 0..4; a seconds field of 29 means 58 seconds, and month 0
    // makes the date invalid.
    const QDate date(static_cast<int>(1980 + (dos >> 25)), static_cast<int>(dos >> 21 & 0x0F),
                     static_cast<int>(dos >> 16 & 0x1F));
    const QTime time(static_cast<int>(dos >> 11 & 0x1F), static_cast<int>(dos >> 5 & 0x3F),
                     static_cast<int>((dos & 0x1F) * 2));
    return date.isValid() && time.isValid() ? QDateTime(date, time) : QDateTime();
}

std::uint32_t DosDateTimeOf(std::time_t time) {
    std::tm local{};
    // The fallback is month 1, day 1, year field 0 and time 0; the halving rounds odd seconds
    // down.
    if (!localtime_r(&time, &local) || local.tm_year < 80) return (1u << 21) | (1u << 16);
    return static_cast<std::uint32_t>(local.tm_year - 80) << 25 | static_cast<std::uint32_t>(local.tm_mon + 1) << 21 |
           static_cast<std::uint32_t>(local.tm_mday) << 16 | static_cast<std::uint32_t>(local.tm_hour) << 11 |
           static_cast<std::uint32_t>(local.tm_min) << 5 | static_cast<std::uint32_t>(local.tm_sec / 2);
}

}  // namespace scanner
