/*
 * Drives FolderSearch, which walks a folder tree and calls back with each reportable file path. A
 * search object remembers every folder it has entered across calls until forgetVisited, so links
 * and repeated roots enter a folder only once. A run can be ended by abort from another thread or
 * by a stop flag given at construction. The expected order is checked against an independent
 * directory listing.
 */
#include "scanner/core/folder_search.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;

// Collects paths in callback order. The optional `also` runs after each path is recorded, which
// lets a case change the tree or stop the search between entries.
std::vector<std::string> searchAll(scanner::FolderSearch& search, const std::string& root,
                                   const std::function<void(const std::string&)>& also = {}) {
    std::vector<std::string> found;
    search.search(root, [&](const std::string& path) {
        found.push_back(path);
        if (also) also(path);
    });
    return found;
}

// The expected order from an independent listing: a folder's files as
// listed, then its subfolders as listed, each completely.
void listingOrder(const fs::path& folder, std::vector<std::string>& out) {
    // All of a folder's files are recorded before any subfolder is descended into, and
    // directory_iterator's own order is kept at both levels, so the result is files first, then
    // each subfolder completely.
    std::vector<fs::path> subfolders;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory())
            subfolders.push_back(entry.path());
        else
            out.push_back(entry.path().string());
    }
    for (const auto& sub : subfolders) listingOrder(sub, out);
}

// Each fixture gets a fresh sandbox and a fresh FolderSearch, so no visited folders carry over
// between cases.
class FolderSearchTest : public ::testing::Test {
protected:
    // Each name becomes a file under "root" whose content is its own name, with subfolders in the
    // name created along the way.
    std::string tree(const std::vector<std::string>& files) {
        for (const auto& f : files) sandbox.writeFile("root/" + f, f);
        return (sandbox.root() / "root").string();
    }
    testing_support::Sandbox sandbox;
    scanner::FolderSearch search;
};

TEST_F(FolderSearchTest, FilesBeforeSubfoldersInListingOrderHiddenIncluded) {
    // The nine files include a hidden file and a file in a hidden folder. The empty folder adds no
    // path.
    const auto root = tree({"a.txt", ".hidden", "b.bin", "sub1/c.txt", "sub1/deep/d.txt", "sub1/deep/e.txt",
                            ".hiddendir/f.txt", "sub2/g.txt", "z.txt"});
    fs::create_directories(root + "/empty");
    std::vector<std::string> expected;
    listingOrder(root, expected);
    ASSERT_EQ(expected.size(), 9u);
    EXPECT_EQ(searchAll(search, root), expected);
    // A root given with its trailing separator gives the same paths.
    search.forgetVisited();
    EXPECT_EQ(searchAll(search, root + "/"), expected);
}

TEST_F(FolderSearchTest, FolderThatCannotBeListedIsSkipped) {
    const auto root = tree({"a.txt", "b.txt", "gone/x.txt", "kept/y.txt"});
    // Files are reported before subfolders, so "gone" is deleted after the root is listed but
    // before it is entered. Listing it then fails and it is passed over, leaving a.txt, b.txt and
    // kept/y.txt.
    const auto found = searchAll(search, root, [&](const std::string&) { fs::remove_all(root + "/gone"); });
    EXPECT_EQ(found.size(), 3u);
    EXPECT_EQ(std::count(found.begin(), found.end(), root + "/kept/y.txt"), 1);
    // A root that does not exist yields no paths and raises nothing.
    EXPECT_TRUE(searchAll(search, root + "/missing").empty());
}

TEST_F(FolderSearchTest, LinksToFoldersAreEnteredButEachFolderOnlyOnce) {
    const auto root = tree({"f.txt", "sub/g.txt"});
    // The three links lead back to the root, to "sub", and from "sub" up to the root. Every route
    // ends in one of two real folders, so only their two files can appear.
    fs::create_directory_symlink(root, root + "/sub/loop");
    fs::create_directory_symlink("sub", root + "/link");
    fs::create_directory_symlink("..", root + "/sub/up");
    auto found = searchAll(search, root);
    std::sort(found.begin(), found.end());
    // "sub" is entered by its own name or through "link", whichever is listed first.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], root + "/f.txt");
    EXPECT_TRUE(found[1] == root + "/link/g.txt" || found[1] == root + "/sub/g.txt") << found[1];
}

TEST_F(FolderSearchTest, TwoLinksPerLevelDoNotMultiplyTheWork) {
    // Each level holds two links to the next: every path through them would be 2^depth folders.
    constexpr int kDepth = 18;
    // Only level18 holds a file. The loop below creates levels 0 to 17, each with links "a" and
    // "b" to the next level. Following every path would reach level18 2^18 = 262144 times, but one
    // visit per folder gives one path.
    const auto root = tree({"level" + std::to_string(kDepth) + "/end.txt"});
    for (int level = 0; level < kDepth; ++level) {
        const auto folder = root + "/level" + std::to_string(level);
        fs::create_directories(folder);
        for (const char* name : {"/a", "/b"})
            fs::create_directory_symlink("../level" + std::to_string(level + 1), folder + name);
    }
    EXPECT_EQ(searchAll(search, root + "/level0").size(), 1u);
}

TEST_F(FolderSearchTest, AFolderIsEnteredAgainOnlyAfterForgetVisited) {
    const auto root = tree({"a", "s/b"});
    EXPECT_EQ(searchAll(search, root).size(), 2u);
    // The earlier search already entered "s", so a new search rooted there finds nothing.
    EXPECT_TRUE(searchAll(search, root + "/s").empty());
    search.forgetVisited();
    EXPECT_EQ(searchAll(search, root + "/s").size(), 1u);
}

TEST_F(FolderSearchTest, SpecialFilesAreNotReportedLinksThatCannotBeFollowedAre) {
    const auto root = tree({"plain.txt"});
    // A named pipe is a special file and must not be reported.
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);
    fs::create_symlink("nowhere", root + "/dangling");
    fs::create_symlink("self", root + "/self");
    // The dangling link, the link to itself and the link to a file are all reported under their
    // own link paths.
    fs::create_symlink("plain.txt", root + "/alias");
    auto found = searchAll(search, root);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{root + "/alias", root + "/dangling", root + "/plain.txt",
                                               root + "/self"}));
}

TEST_F(FolderSearchTest, LinksToKernelFilesAreNotReported) {
    const auto root = tree({"plain.txt"});
    // Both links point at kernel pseudo-files. They are left out even though the links themselves
    // are in the tree.
    fs::create_symlink("/proc/self/pagemap", root + "/pagemap");
    fs::create_symlink("/sys/kernel/notes", root + "/notes");
    EXPECT_EQ(searchAll(search, root), (std::vector<std::string>{root + "/plain.txt"}));
}

TEST_F(FolderSearchTest, AbortFromAnotherThreadEndsAtTheNextEntry) {
    const auto root = tree({"1", "2", "3", "s/4", "s/t/5"});
    const auto found = searchAll(search, root, [&](const std::string&) {
        // The thread is joined before the callback returns, so the abort is already set when the
        // search moves to its next entry. Only the first path is then reported.
        std::thread([&] { search.abort(); }).join();
    });
    EXPECT_EQ(found.size(), 1u);
    // The abort belonged to that search only.
    search.forgetVisited();
    // A new search after forgetVisited finds all five files, so the abort was cleared when its
    // search ended.
    EXPECT_EQ(searchAll(search, root).size(), 5u);
}

TEST_F(FolderSearchTest, AbortWhileIdleHasNoEffect) {
    const auto root = tree({"1", "s/2"});
    // An abort issued before any search starts is not remembered for the next one.
    search.abort();
    EXPECT_EQ(searchAll(search, root).size(), 2u);
}

TEST_F(FolderSearchTest, StopFlagEndsTheSearch) {
    const auto root = tree({"1", "2", "s/3"});
    std::atomic<bool> stop{false};
    // The search only holds a pointer to the flag, so setting the flag during the first callback
    // ends the run after one path.
    scanner::FolderSearch stoppable(&stop);
    EXPECT_EQ(searchAll(stoppable, root, [&](const std::string&) { stop = true; }).size(), 1u);
}

}  // namespace
