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

}  // namespace
