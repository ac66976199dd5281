#include "scanner/core/digest_cache.h"

#include <gtest/gtest.h>

namespace {

TEST(DigestCache, KeepsTheRecentEntriesOfTwoGenerations) {
    scanner::DigestCache cache(2);
    const auto id = [](std::uint64_t inode) { return platform::FileIdentity{1, inode, 10, 100}; };
    for (std::uint64_t inode = 1; inode <= 3; ++inode) cache.add(id(inode), {std::to_string(inode), inode == 2});
    ASSERT_TRUE(cache.find(id(2)));
    EXPECT_TRUE(cache.find(id(2))->startsWithMz);
    EXPECT_EQ(cache.find(id(1))->md5Hex, "1");  // moved forward when found
    cache.add(id(4), {"4", false});
    cache.add(id(5), {"5", false});
    EXPECT_TRUE(cache.find(id(1)));
    EXPECT_FALSE(cache.find(id(3)));
    // Any part of the key that differs is another file.
    EXPECT_FALSE(cache.find({2, 1, 10, 100}));
    EXPECT_FALSE(cache.find({1, 1, 11, 100}));
    EXPECT_FALSE(cache.find({1, 1, 10, 101}));
    cache.clear();
    EXPECT_FALSE(cache.find(id(5)));
}

// A digest stands for the content only for a moment: a rewrite through a
// shared mapping changes nothing of the key.
TEST(DigestCache, GivesNoDigestOlderThanTwoSeconds) {
    auto now = scanner::DigestCache::Clock::time_point();
    scanner::DigestCache cache(1, [&now] { return now; });
    const platform::FileIdentity first{1, 1, 10, 100};
    const platform::FileIdentity second{1, 2, 10, 100};
    cache.add(first, {"1", false});
    now += std::chrono::seconds(1);
    cache.add(second, {"2", false});  // first moves to the older generation, with its time
    now += std::chrono::seconds(1);
    EXPECT_TRUE(cache.find(first));
    EXPECT_TRUE(cache.find(second));
    now += std::chrono::nanoseconds(1);
    EXPECT_FALSE(cache.find(first));
    EXPECT_TRUE(cache.find(second));
    now += std::chrono::seconds(1);
    EXPECT_FALSE(cache.find(second));
    cache.add(second, {"2", false});
    EXPECT_TRUE(cache.find(second));  // hashed afresh
}

}  // namespace
