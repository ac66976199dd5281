#include "tests/support/small_file_system.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace testing_support {
namespace {

constexpr const char* kFiller = ".filler";

// Entered while the program is still one thread: a namespace taken later
// would hold only the thread that took it.
const bool privateMounts = [] {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

void MountTmpfs(const std::filesystem::path& folder, std::size_t bytes, unsigned long flags) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", folder.c_str(), "tmpfs", flags, options.c_str()) != 0)
        throw std::runtime_error("cannot mount a tmpfs on " + folder.string());
}

}  // namespace

bool SmallFileSystem::Available() { return privateMounts; }

SmallFileSystem::SmallFileSystem(const std::filesystem::path& folder, std::size_t bytes, Content content)
    : folder_(folder) {
    if (!privateMounts) throw std::runtime_error("no private mount namespace");
    // The folder covered by the mount stays reachable through a descriptor.
    const int covered = content == Content::Kept ? ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    if (content == Content::Kept && covered < 0) throw std::runtime_error("cannot open " + folder_.string());
    MountTmpfs(folder_, bytes, 0);
    if (covered < 0) return;
    std::error_code error;
    std::filesystem::copy("/proc/self/fd/" + std::to_string(covered) + "/.", folder_,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, error);
    ::close(covered);
    if (error) throw std::runtime_error("cannot copy the content of " + folder_.string() + ": " + error.message());
}

SmallFileSystem::~SmallFileSystem() { umount2(folder_.c_str(), MNT_DETACH); }

void SmallFileSystem::Fill(std::size_t leave) {
    const int fd = ::open((folder_ / kFiller).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the filler");
    // Big blocks first, then single bytes for the last page's tail; space
    // is counted in pages, so a write may take one page more than its size.
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::vector<char> block(64 * 1024, 'f');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (FreeBytes() >= leave + size + page && ::write(fd, block.data(), size) == ssize_t(size)) {
        }
    }
    if (leave == 0)
        while (::write(fd, block.data(), 1) == 1) {
        }
    ::close(fd);
}

void SmallFileSystem::Free() { std::filesystem::remove(folder_ / kFiller); }

void SmallFileSystem::Resize(std::size_t bytes) { MountTmpfs(folder_, bytes, MS_REMOUNT); }

std::size_t SmallFileSystem::FreeBytes() const {
    struct statvfs fs {};
    if (statvfs(folder_.c_str(), &fs) != 0) return 0;
    return std::size_t(fs.f_bavail) * fs.f_frsize;
}

}  // namespace testing_support
