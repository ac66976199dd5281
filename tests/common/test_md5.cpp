/*
 * Checks the digest helpers on byte buffers and on files named by path, and checks GetFileSize64
 * on files, links and folders. A file digest comes back empty above kMaxHashedFileSize, unless -1
 * is passed as the limit. It also comes back empty for anything that is not a regular file, or
 * when the stop flag is set. One FileHasher can hash several opened files in turn, and after each
 * one it exposes that file's leading bytes through head(). Sparse files reach large sizes cheaply,
 * and the per-thread I/O counters show how many reads a hash made.
 */
#include "common/md5.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/read_only_file.h"
#include "tests/support/open_watch.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;

// A file of zeros without data blocks.
std::string sparseFile(const testing_support::Sandbox& sandbox, const std::string& name, std::int64_t size) {
    // resize_file grows the empty file to the wanted length, so reads return zeros though no bytes
    // were written.
    const fs::path path = sandbox.writeFile(name, "");
    fs::resize_file(path, static_cast<std::uintmax_t>(size));
    return path.string();
}

TEST(Md5, DigestOfBuffersAndFiles) {
    testing_support::Sandbox sandbox;
    const struct {
        std::string content;
        const char* hex;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {std::string(3 << 20, 'a') + "tail", ""},  // spans several read blocks
    };
    // Each content is hashed from memory and then from a file holding the same bytes, and the two
    // digests must match.
    for (const auto& c : cases) {
        const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.content.data()), c.content.size());
        const std::string fromBuffer = common::MD5Hex(bytes);
        // An empty expected hex marks a case checked only against the file digest, such as the
        // three-megabyte content read over several blocks.
        if (*c.hex) {
            EXPECT_EQ(fromBuffer, c.hex);
        }
        // Each pass rewrites the file "f", so it always holds the current content.
        EXPECT_EQ(common::GetFileMD5Hex(sandbox.writeFile("f", c.content).string()), fromBuffer);
    }
}

TEST(Md5, SizeLimit) {
    testing_support::Sandbox sandbox;
    // A file exactly at the limit is hashed and one a byte larger is refused, so the limit is
    // inclusive.
    const std::string atLimit = sparseFile(sandbox, "at", common::kMaxHashedFileSize);
    const std::string aboveLimit = sparseFile(sandbox, "above", common::kMaxHashedFileSize + 1);
    EXPECT_EQ(common::GetFileMD5Hex(atLimit), "25E317773F308E446CC84C503A6D1F85");
    EXPECT_EQ(common::GetFileMD5Hex(aboveLimit), "");
    // A limit of -1 lifts the bound, so the same file now gets a digest.
    EXPECT_EQ(common::GetFileMD5Hex(aboveLimit, -1), "C4B1F245A37409C3C4AB0800E9C7D7B4");
    // The size query is not bound by the hashing limit.
    EXPECT_EQ(common::GetFileSize64(aboveLimit), common::kMaxHashedFileSize + 1);
}

TEST(Md5, NoDigestWithoutARegularFile) {
    testing_support::Sandbox sandbox;
    // Opening a fifo for reading would block until a writer came, so the OpenWatch on it tells
    // whether any call tried.
    const std::string fifo = (sandbox.root() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path linkToFifo = sandbox.root() / "program";
    // A link to the fifo, with a name like a program, must give no digest either.
    fs::create_symlink(fifo, linkToFifo);
    const testing_support::OpenWatch watch(fifo);
    // Root reads files whatever their mode, so unreadable means not a file.
    for (const std::string& path : {(sandbox.root() / "missing").string(), sandbox.root().string(), fifo,
                                     linkToFifo.string(), std::string("/dev/null")})
        EXPECT_EQ(common::GetFileMD5Hex(path), "") << path;
    // The paths are rejected before any open, so the fifo never blocks the test.
    EXPECT_FALSE(watch.opened());  // not even opened for a moment
}

TEST(Md5, ReadsNoFurtherThanTheSizeWhenOpened) {
    testing_support::Sandbox sandbox;
    const fs::path path = sandbox.writeFile("growing", "abc");
    platform::ReadOnlyFile file(path.string());
    // The append happens after ReadOnlyFile was opened on three bytes, so the hash must still
    // cover only those three bytes.
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(3 << 20, 'x');
    // The counters are reset so that the check below counts only the reads made by hash().
    platform::threadIoCounters() = {};
    common::FileHasher hasher;
    EXPECT_EQ(hasher.hash(file), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(platform::threadIoCounters().reads, 1u);  // no read to find the end
    // head() holds the leading bytes of the last hashed file, here all three.
    const auto head = hasher.head();
    EXPECT_EQ(std::string(head.begin(), head.end()), "abc");
}

// With the limit lifted, the read stops at the stated size of 0, giving the same digest as the
// empty buffer in DigestOfBuffersAndFiles.
TEST(Md5, AKernelFileWithoutEndIsReadUpToItsSize) {
    // Reading this file to its end takes hours: its stated size is 0.
    EXPECT_EQ(common::GetFileMD5Hex("/proc/self/pagemap", -1), "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(Md5, StopFlagEndsTheHash) {
    testing_support::Sandbox sandbox;
    // 8 << 20 bytes is 8 MiB, well beyond a single read.
    const std::string path = sparseFile(sandbox, "big", 8 << 20);
    // The flag is already set when the call starts, so the hash ends before its first read and
    // returns an empty string.
    const std::atomic<bool> stop{true};
    platform::threadIoCounters() = {};
    EXPECT_EQ(common::GetFileMD5Hex(path, -1, &stop), "");
    EXPECT_EQ(platform::threadIoCounters().reads, 0u);
}

TEST(Md5, OneHasherForManyFiles) {
    testing_support::Sandbox sandbox;
    common::FileHasher hasher;
    const std::string large(1 << 20, 'L');
    // Large, small, empty and then large again, in that order, so nothing left from one file may
    // show in the next digest or head.
    for (const std::string& content : {large + "tail", std::string("small"), std::string(), large}) {
        platform::ReadOnlyFile file(sandbox.writeFile("f", content).string());
        EXPECT_EQ(hasher.hash(file), common::MD5Hex({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
        // The head is capped at kHeadSize, is shorter for short files and is empty for an empty
        // file.
        EXPECT_EQ(hasher.head().size(), std::min<std::size_t>(content.size(), common::FileHasher::kHeadSize));
    }
}

TEST(Md5, DigestFromHex) {
    // Upper and lower case hex digits are both accepted.
    const auto digest = common::DigestFromHex("900150983cd24fb0D6963F7D28E17F72");
    ASSERT_TRUE(digest);
    EXPECT_EQ((*digest)[0], 0x90);
    EXPECT_EQ((*digest)[15], 0x72);
    // An empty string, 31 digits and a non-hex last character each give no digest.
    for (const char* bad : {"", "900150983CD24FB0D6963F7D28E17F7", "900150983CD24FB0D6963F7D28E17F7G"})
        EXPECT_FALSE(common::DigestFromHex(bad)) << bad;
}

TEST(Md5, FileSizeOfAnyEntry) {
    testing_support::Sandbox sandbox;
    const fs::path file = sandbox.writeFile("file", std::string(1234, 'x'));
    fs::create_symlink(file, sandbox.root() / "link");
    fs::create_symlink(sandbox.root() / "nowhere", sandbox.root() / "dangling");
    EXPECT_EQ(common::GetFileSize64(file.string()), 1234);
    EXPECT_EQ(common::GetFileSize64((sandbox.root() / "link").string()), 1234);
    // A dangling link still yields a positive size, unlike the missing path below, which yields 0.
    EXPECT_GT(common::GetFileSize64((sandbox.root() / "dangling").string()), 0);
    EXPECT_EQ(common::GetFileSize64((sandbox.root() / "missing").string()), 0);
    struct stat info {};
    ASSERT_EQ(::stat(sandbox.root().c_str(), &info), 0);
    // For a folder the result equals the st_size that stat reports.
    EXPECT_EQ(common::GetFileSize64(sandbox.root().string()), info.st_size);
}

}  // namespace
