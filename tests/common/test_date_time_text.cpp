/*
 * Tests date and time text without fixing its format. Midnight must give the date alone, any other
 * time the same date, a space and more text. LastUpdateText must read its seconds as local
 * wall-clock time and show 0 as "never".
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <cstdint>

#include "common/date_time_text.h"

namespace {

using common::DefaultDateTimeText;

const QDateTime kMoment(QDate(2024, 3, 5), QTime(14, 7, 9));

TEST(DateTimeText, LeavesOutTheTimeAtExactlyMidnight) {
    const QDateTime midnight(QDate(2024, 3, 5), QTime(0, 0));
    const std::string date = DefaultDateTimeText(midnight);
    const std::string afterMidnight = DefaultDateTimeText(midnight.addMSecs(1));
    // rfind(prefix, 0) == 0 tests that the text starts with the date and a space.
    EXPECT_EQ(afterMidnight.rfind(date + " ", 0), 0u);
    EXPECT_GT(afterMidnight.size(), date.size() + 1);
    EXPECT_EQ(DefaultDateTimeText(kMoment).rfind(date + " ", 0), 0u);
}

TEST(DateTimeText, LastUpdateReadsTheStampAsLocalWallClock) {
    EXPECT_EQ(common::LastUpdateText(0), "never");
    constexpr std::int64_t kDay = 86400;
    // Days since 1970-01-01 times 86400, with no time zone offset, so the stamp must print as the
    // same local wall-clock time.
    const std::int64_t march5 = QDate(1970, 1, 1).daysTo(QDate(2024, 3, 5)) * kDay;
    EXPECT_EQ(common::LastUpdateText(march5), DefaultDateTimeText(QDateTime(QDate(2024, 3, 5), QTime(0, 0))));
    EXPECT_EQ(common::LastUpdateText(march5 + 14 * 3600 + 7 * 60 + 9), DefaultDateTimeText(kMoment));
}

}  // namespace
