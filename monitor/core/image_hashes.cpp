#include "monitor/core/image_hashes.h"

#include <sys/stat.h>

#include "common/md5.h"

namespace monitor {

std::string ImageHashes::md5(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return common::GetFileMD5Hex(path);
    const Version version{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                          st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    if (const auto found = hashes_.find(version); found != hashes_.end()) return found->second;
    std::string hash = common::GetFileMD5Hex(path);
    // A failed read is tried again next time. A file changed within the last
    // second is not remembered: the clock of file times is coarse, so a
    // second change in the same tick would keep its times.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (hash.empty() || now.tv_sec - st.st_ctim.tv_sec < 2) return hash;
    if (hashes_.size() >= kLimit) hashes_.clear();
    hashes_.emplace(version, hash);
    return hash;
}

}  // namespace monitor
