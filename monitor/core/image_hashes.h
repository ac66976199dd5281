#pragma once
// MD5 hex of image files, remembered per version of a file (device, inode,
// size, modification and change times), so that a program that is started
// again and again is read once, while a changed or replaced file is read
// afresh. Files changed in the last seconds are not remembered. An image
// above kCycleBudget bytes is hashed whole on a thread of its own, once per
// version, so that the cycle goes on meanwhile; the cycle asks again at its
// next look. md5() is for one thread at a time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include "common/md5.h"
#include "platform/read_only_file.h"

namespace monitor {

class ImageHashes {
public:
    // The most a cycle reads itself: the scanner's size bound.
    static constexpr std::uint64_t kCycleBudget = 52'428'800;

    ImageHashes() = default;
    ~ImageHashes();  // stops a running hash
    ImageHashes(const ImageHashes&) = delete;
    ImageHashes& operator=(const ImageHashes&) = delete;

    // The digest of the open file's whole content, empty when it cannot be
    // read; nullopt while a large file is being hashed in the background.
    std::optional<std::string> md5(const std::shared_ptr<platform::ReadOnlyFile>& file);

private:
    using Version = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;
    static Version VersionOf(const platform::FileIdentity& file);
    static constexpr std::size_t kLimit = 4096;  // versions kept before starting afresh

    // Called with mutex_ held; true when the digest was remembered.
    bool remember(const Version& version, const std::string& md5);
    void hashInBackground();

    common::FileHasher cycleHasher_;

    std::mutex mutex_;
    std::map<Version, std::string> hashes_;
    // Digests of the background that were not remembered (a fresh file): each
    // is handed out once, to the cycle that waits for it.
    std::map<Version, std::string> finished_;
    std::set<Version> queued_;
    std::deque<std::shared_ptr<platform::ReadOnlyFile>> jobs_;
    std::condition_variable wake_;
    std::atomic<bool> stop_{false};
    std::thread background_;  // started with the first large image
};

}  // namespace monitor
