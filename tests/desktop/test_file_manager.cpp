/*
 * A path with a comma and a space becomes one file URI, both percent-encoded.
 */
#include <gtest/gtest.h>

#include "desktop/file_manager.h"

namespace {

TEST(FileManager, TheItemIsOneEncodedUriEvenWithCommasInItsPath) {
    EXPECT_EQ(desktop::FileManagerItemUri(QStringLiteral("/data/x, y.exe")), QStringLiteral("file:///data/x%2C%20y.exe"));
}

}  // namespace
