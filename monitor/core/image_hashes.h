#pragma once
// MD5 hex of image files, remembered per version of a file (device, inode,
// size, modification and change times), so that a program that is started
// again and again is read once, while a changed or replaced file is read
// afresh. Files changed in the last seconds are always read. For one thread
// at a time.
#include <sys/types.h>

#include <ctime>
#include <map>
#include <string>
#include <tuple>

namespace monitor {

class ImageHashes {
public:
    // As GetFileMD5Hex: empty when the file cannot be read or is above the
    // hashed size bound.
    std::string md5(const std::string& path);

private:
    using Version = std::tuple<dev_t, ino_t, off_t, time_t, long, time_t, long>;
    static constexpr std::size_t kLimit = 4096;  // versions kept before starting afresh
    std::map<Version, std::string> hashes_;
};

}  // namespace monitor
