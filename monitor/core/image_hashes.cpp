#include "monitor/core/image_hashes.h"

#include <ctime>

#include "common/md5.h"

namespace monitor {

ImageHashes::~ImageHashes() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (background_.joinable()) background_.join();
}

ImageHashes::Version ImageHashes::VersionOf(const platform::FileIdentity& file) {
    return {file.device, file.inode, file.size, file.modifiedNs, file.changedNs};
}

std::optional<std::string> ImageHashes::md5(const std::shared_ptr<platform::ReadOnlyFile>& file) {
    if (!file || !file->isOpen()) return std::string();
    const Version version = VersionOf(file->identity());
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = hashes_.find(version); found != hashes_.end()) return found->second;
        if (const auto done = finished_.find(version); done != finished_.end()) {
            std::string md5 = std::move(done->second);
            finished_.erase(done);
            return md5;
        }
        if (queued_.contains(version)) return std::nullopt;
        if (file->size() > kCycleBudget) {
            queued_.insert(version);
            jobs_.push_back(file);
            if (!background_.joinable()) background_ = std::thread([this] { hashInBackground(); });
            wake_.notify_one();
            return std::nullopt;
        }
    }
    std::string md5 = cycleHasher_.hash(*file, -1);
    const std::lock_guard lock(mutex_);
    remember(version, md5);
    return md5;
}

bool ImageHashes::remember(const Version& version, const std::string& md5) {
    // A failed read is tried again next time. A file changed within the last
    // second is not remembered: the clock of file times is coarse, so a
    // second change in the same tick would keep its times.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t changedSeconds = std::get<4>(version) / 1'000'000'000;
    if (md5.empty() || now.tv_sec - changedSeconds < 2) return false;
    if (hashes_.size() >= kLimit) hashes_.clear();
    hashes_.emplace(version, md5);
    return true;
}

void ImageHashes::hashInBackground() {
    common::FileHasher hasher(&stop_);
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (jobs_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto file = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        const std::string md5 = hasher.hash(*file, -1);
        lock.lock();
        const Version version = VersionOf(file->identity());
        queued_.erase(version);
        if (stop_ || remember(version, md5)) continue;
        if (finished_.size() >= kLimit) finished_.clear();
        finished_[version] = md5;
    }
}

}  // namespace monitor
