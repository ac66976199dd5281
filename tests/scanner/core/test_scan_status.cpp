/*
 * Tests ScanStatus: a setter returns true only for the first change after a take, telling the
 * writer to wake the reader. take returns the latest values of every field, or nothing when
 * nothing changed.
 */
#include "scanner/core/scan_status.h"

#include <gtest/gtest.h>

namespace {

TEST(ScanStatus, OnlyTheFirstChangeAfterATakeWakesTheReaderWhoGetsTheLatestState) {
    scanner::ScanStatus status;
    EXPECT_FALSE(status.take());
    EXPECT_TRUE(status.setCurrentObject("/a"));
    EXPECT_FALSE(status.setCounts(1, 0));
    EXPECT_FALSE(status.setCurrentObject("/b"));
    EXPECT_FALSE(status.setFileProgress(40));
    EXPECT_FALSE(status.setArchiveProgress(70));
    const auto taken = status.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->object, "/b");
    EXPECT_EQ(taken->scanned, 1);
    EXPECT_EQ(taken->fileProgress, 40);
    EXPECT_EQ(taken->archiveProgress, 70);
    EXPECT_FALSE(status.take());

    // After a take, the next change wakes the reader again; fields that were not set keep their
    // values.
    EXPECT_TRUE(status.setCounts(2, 1));
    const auto next = status.take();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->object, "/b");  // kept from before
    EXPECT_EQ(next->found, 1);
}

}  // namespace
