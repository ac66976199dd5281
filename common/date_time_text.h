#pragma once
// The default date-time form of the user's locale: the short date, a blank
// and the long time (without a time zone); the time is left out at exactly
// midnight.
#include <QDateTime>
#include <cstdint>
#include <string>

namespace common {

// Formats the wall-clock date and time of the value as they are, without
// converting between time zones.
std::string DefaultDateTimeText(const QDateTime& value);

// The settings' time stamp (seconds since 1970-01-01 00:00 of local time)
// as a date-time; 0 gives "never".
std::string LastUpdateText(std::int64_t ts);

}  // namespace common
