/*
 * Tests the quarantine list's helpers: splitting entry names into folder and file, converting
 * between Unix times and packed DOS date-times, and the text order used for the date column.
 */
#include "scanner/core/quarantine_list.h"

#include <gtest/gtest.h>

#include <QLocale>

#include "common/date_time_text.h"

namespace {

TEST(QuarantineList, RowsSplitTheNameIntoFolderAndFilename) {
    const QDateTime when(QDate(2010, 10, 1), QTime(13, 45, 58));
    const auto row = scanner::MakeQuarantineRow("/opt/sub dir/evil.exe", when);
    EXPECT_EQ(row.folder, "/opt/sub dir/");
    EXPECT_EQ(row.filename, "evil.exe");
    EXPECT_EQ(scanner::SplitEntryName("/opt/sub dir/evil.exe"),
              (std::pair<std::string, std::string>{"/opt/sub dir/", "evil.exe"}));
    EXPECT_EQ(row.date, common::DefaultDateTimeText(when));
    const auto bare = scanner::MakeQuarantineRow("evil.exe", when);
    // A name without a "/" has an empty folder, which the base-folder helper maps to "quar".
    EXPECT_EQ(bare.folder, "");
    EXPECT_EQ(bare.filename, "evil.exe");
    EXPECT_EQ(scanner::RestoreBaseFolder(bare.folder), "quar");
    EXPECT_EQ(scanner::RestoreBaseFolder(row.folder), "/opt/sub dir/");
}

TEST(QuarantineList, DosDateTimesConvertBothWays) {
    const QDateTime when(QDate(2010, 10, 1), QTime(13, 45, 58));
    // Year 2010 − 1980 = 30, month 10, day 1, hour 13, minute 45, and 58 seconds stored as 58 / 2
    // = 29.
    const std::uint32_t dos = (30u << 25) | (10u << 21) | (1u << 16) | (13u << 11) | (45u << 5) | 29u;
    EXPECT_EQ(scanner::DosDateTimeOf(when.toSecsSinceEpoch()), dos);
    EXPECT_EQ(scanner::DosDateTimeToLocal(dos), when);
    EXPECT_EQ(scanner::DosDateTimeOf(when.toSecsSinceEpoch() + 1), dos);  // 2-second steps
    // A time a year before the epoch gives year field 0, month 1 and day 1, the earliest date the
    // form can hold.
    EXPECT_EQ(scanner::DosDateTimeOf(0 - 86400 * 365), (1u << 21) | (1u << 16));
    // Seconds field 31 means 62 seconds, so the result is invalid.
    EXPECT_FALSE(scanner::DosDateTimeToLocal(dos | 0x1F).isValid());  // second 62
}

TEST(QuarantineList, TheDateColumnSortsAsText) {
    // Text order puts "10/…" before "9/…", because '1' sorts before '9'.
    EXPECT_TRUE(scanner::QuarantineRowLess(QStringLiteral("10/1/2010"), QStringLiteral("9/1/2010")));
    EXPECT_FALSE(scanner::QuarantineRowLess(QStringLiteral("9/1/2010"), QStringLiteral("10/1/2010")));
}

}  // namespace
