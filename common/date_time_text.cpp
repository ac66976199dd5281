/*
 * Formats date-times in the system locale: the short date and, unless the time is exactly
 * midnight, a blank and the long time with its time-zone part removed. LastUpdateText turns a
 * seconds count into such a value by adding it to a 1970 epoch held in UTC, so no offset is
 * applied before formatting.
 */
#include "common/date_time_text.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace common {

namespace {

// The locale's long time form without its time-zone part.
QString LongTimeFormat(const QLocale& locale) {
    // Runs of the letter t are the time-zone part of a Qt time format; the pattern also takes the
    // blanks before them, and it is compiled only once.
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b"));
    return locale.timeFormat(QLocale::LongFormat).remove(zone).trimmed();
}

}  // namespace

std::string DefaultDateTimeText(const QDateTime& value) {
    const QLocale locale = QLocale::system();
    QString text = locale.toString(value.date(), locale.dateFormat(QLocale::ShortFormat));
    if (value.time() != QTime(0, 0)) text += QLatin1Char(' ') + locale.toString(value.time(), LongTimeFormat(locale));
    return text.toStdString();
}

std::string LastUpdateText(std::int64_t ts) {
    if (ts == 0) return "never";
    // An epoch in UTC stops addSecs from shifting by any offset, so 86,400 gives 1970-01-02 with a
    // midnight time, shown as the date alone.
    const QDateTime epoch(QDate(1970, 1, 1), QTime(0, 0), QTimeZone::utc());
    return DefaultDateTimeText(epoch.addSecs(ts));
}

}  // namespace common
