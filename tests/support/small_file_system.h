#pragma once
// A file system of a given size on a folder that the test made, to see what
// a writer does when the disk fills. It is a tmpfs mounted in a mount
// namespace of the test program's own, entered before main so that every
// thread and child process sees it and nothing outside does; it is unmounted
// at the end of the test and goes with the program in any case.
#include <cstddef>
#include <filesystem>

namespace testing_support {

class SmallFileSystem {
public:
    // Mounting needs root and a kernel that lets the program have its own
    // mount namespace; a test without them skips.
    static bool Available();

    enum class Content { Empty, Kept };

    // Mounts `bytes` (rounded up to whole pages) on `folder`, which must exist
    // and is empty from then on, or with Content::Kept holds copies of what
    // it held.
    SmallFileSystem(const std::filesystem::path& folder, std::size_t bytes, Content content = Content::Empty);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // Takes every free byte with a filler file in the folder, or leaves
    // `leave` bytes and at most two pages more.
    void Fill(std::size_t leave = 0);
    // Removes the filler.
    void Free();
    // Changes the size; the content stays.
    void Resize(std::size_t bytes);
    std::size_t FreeBytes() const;

private:
    std::filesystem::path folder_;
};

}  // namespace testing_support

#define SKIP_WITHOUT_SMALL_FILE_SYSTEM()                                           \
    if (!::testing_support::SmallFileSystem::Available())                          \
    GTEST_SKIP() << "a small file system needs root and a mount namespace"
