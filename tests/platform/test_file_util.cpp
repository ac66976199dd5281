#include "platform/file_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::files::openRegular;

// The open's errno (0 when it opened) and, for an open file, its content.
std::pair<int, std::string> Open(const std::string& path, int flags) {
    errno = 0;
    const int fd = openRegular(path, flags);
    if (fd < 0) return {errno, {}};
    std::string content(64, '\0');
    const ssize_t n = ::pread(fd, content.data(), content.size(), 0);
    content.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const bool blocking = (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
    ::close(fd);
    return {blocking ? 0 : -1, content};
}

// With /proc and without it (a container or chroot): only a regular file
// opens, as asked, and nothing else blocks or opens.
TEST(OpenRegular, OpensOnlyRegularFilesWithAndWithoutProc) {
    testing_support::Sandbox sandbox;
    const std::string root = sandbox.root().string();
    const std::string file = sandbox.writeFile("file", "content").string();
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    fs::create_symlink(file, root + "/link");
    struct Case {
        std::string path;
        int flags;
        int error;
        std::string content;
    } const cases[] = {
        {file, O_RDONLY, 0, "content"},
        {root + "/link", O_RDONLY, 0, "content"},
        {root + "/link", O_RDONLY | O_NOFOLLOW, ELOOP, ""},
        {root + "/fifo", O_RDONLY, ENXIO, ""},
        {root + "/fifo", O_WRONLY, ENXIO, ""},
        {root, O_RDONLY, EISDIR, ""},
        {root + "/missing", O_RDONLY, ENOENT, ""},
    };
    for (const char* folder : {"/proc/self/fd/", "/no/proc/self/fd/"}) {
        platform::files::setDescriptorFolder(folder);
        for (const auto& c : cases)
            EXPECT_EQ(Open(c.path, c.flags), std::make_pair(c.error, c.content)) << folder << " " << c.path;
        // A write that truncates: the content goes only after the file was found regular.
        sandbox.writeFile("truncated", "old");
        EXPECT_EQ(Open(root + "/truncated", O_RDWR | O_TRUNC), std::make_pair(0, std::string())) << folder;
    }
    platform::files::setDescriptorFolder("/proc/self/fd/");
}

}  // namespace
