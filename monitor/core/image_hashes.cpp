#include "monitor/core/image_hashes.h"

#include <algorithm>
#include <ctime>

namespace monitor {
namespace {

constexpr std::size_t kReadBlock = 256 << 10;

}  // namespace

struct ImageHashes::Job {
    std::shared_ptr<platform::ReadOnlyFile> file;  // closed once done
    Version version;
    common::Md5Digest digest;
    std::uint64_t hashed = 0;
    std::optional<std::string> md5;   // once done; empty when the file could not be read
    std::vector<ImageRunner> runners;      // processes that ran the file, as they asked for the job
    bool asked = true;                // asked for since the last endCycle()
    std::atomic<bool> dropped{false};  // ends a turn that is under way
};

ImageHashes::~ImageHashes() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (background_.joinable()) background_.join();
}

std::optional<std::string> ImageHashes::md5(const std::shared_ptr<platform::ReadOnlyFile>& file, const ImageRunner& runner,
                                             const StillRuns& stillRuns) {
    if (!file || (!file->isOpen() && !file->transientFailure())) return std::string();
    const auto& identity = file->identity();
    const Version version{identity.device, identity.inode, identity.size, identity.modifiedNs, identity.changedNs};
    {
        const std::lock_guard lock(mutex_);
        // Not opened for want of descriptors: a job for the file goes on.
        if (!file->isOpen()) return jobMd5(file, version, runner, stillRuns);
        if (const auto found = hashes_.find(version); found != hashes_.end()) return found->second;
        if (file->size() > kCycleBudget) return jobMd5(file, version, runner, stillRuns);
    }
    std::string md5 = cycleHasher_.hash(*file, -1);
    const std::lock_guard lock(mutex_);
    remember(version, md5);
    return md5;
}

std::optional<std::string> ImageHashes::jobMd5(const std::shared_ptr<platform::ReadOnlyFile>& file,
                                                const Version& version, const ImageRunner& runner,
                                                const StillRuns& stillRuns) {
    const FileKey key{std::get<0>(version), std::get<1>(version)};
    if (const auto found = jobs_.find(key); found != jobs_.end()) {
        Job& job = *found->second;
        // Out of descriptors, whether its processes still run may not be told: it waits.
        if (!file->isOpen() && version != job.version) {
            job.asked = true;
            return std::nullopt;
        }
        if (readTheContentOf(job, version, runner, stillRuns)) {
            job.asked = true;
            return job.md5;
        }
        drop(job);
        jobs_.erase(found);
    }
    if (!file->isOpen() || running_ >= kMaxJobs) return std::nullopt;
    auto job = std::make_shared<Job>();
    job->file = file;
    job->version = version;
    readTheContentOf(*job, version, runner, stillRuns);
    jobs_.emplace(key, std::move(job));
    ++running_;
    if (!background_.joinable()) background_ = std::thread([this] { hashInBackground(); });
    wake_.notify_one();
    return std::nullopt;
}

bool ImageHashes::readTheContentOf(Job& job, const Version& version, const ImageRunner& runner,
                                   const StillRuns& stillRuns) {
    if (version != job.version) {
        // New times, or new content: the same content only while a process
        // that ran the file when it asked has run on since.
        std::erase_if(job.runners, [&stillRuns](const ImageRunner& earlier) { return !stillRuns || !stillRuns(earlier); });
        if (job.runners.empty()) return false;
    }
    const bool runsTheFile = runner.identity.device == std::get<0>(job.version) &&
                             runner.identity.inode == std::get<1>(job.version) && runner.identity.inode != 0;
    if (runsTheFile && std::ranges::find(job.runners, runner) == job.runners.end()) job.runners.push_back(runner);
    return true;
}

void ImageHashes::drop(Job& job) {
    if (!job.md5) --running_;
    job.dropped = true;
}

void ImageHashes::endCycle() {
    std::unique_lock lock(mutex_);
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        Job& job = *it->second;
        if (job.asked) {
            job.asked = false;
            ++it;
            continue;
        }
        drop(job);
        it = jobs_.erase(it);
    }
    // A dropped job that is taking its turn is closed when the turn ends.
    turnEnded_.wait(lock, [this] { return !current_ || !current_->dropped; });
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

std::shared_ptr<ImageHashes::Job> ImageHashes::nextJob() {
    const auto waiting = [](const auto& entry) { return !entry.second->md5; };
    auto next = std::find_if(jobs_.upper_bound(lastTurn_), jobs_.end(), waiting);
    if (next == jobs_.end()) next = std::find_if(jobs_.begin(), jobs_.end(), waiting);
    if (next == jobs_.end()) return nullptr;
    lastTurn_ = next->first;
    return next->second;
}

ImageHashes::Turn ImageHashes::hashTurn(Job& job, std::vector<std::uint8_t>& buffer) {
    platform::ReadOnlyFile& file = *job.file;
    if (job.hashed == 0) file.adviseSequential();
    const std::uint64_t end = std::min(file.size(), job.hashed + kTurn);
    while (job.hashed < end) {
        if (stop_ || job.dropped) return Turn::Stopped;
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - job.hashed));
        if (!file.readAt(job.hashed, buffer.data(), count) || !job.digest.update(std::span(buffer.data(), count)))
            return Turn::Failed;
        job.hashed += count;
    }
    return job.hashed == file.size() ? Turn::Done : Turn::More;
}

void ImageHashes::hashInBackground() {
    std::vector<std::uint8_t> buffer(kReadBlock);
    std::unique_lock lock(mutex_);
    while (!stop_) {
        current_ = nextJob();
        if (!current_) {
            wake_.wait(lock);
            continue;
        }
        Job& job = *current_;
        lock.unlock();
        const Turn turn = hashTurn(job, buffer);
        const std::string md5 = turn == Turn::Done ? job.digest.finish() : std::string();
        lock.lock();
        if ((turn == Turn::Done || turn == Turn::Failed) && !job.dropped) {
            job.md5 = md5;
            job.file.reset();
            --running_;
            remember(job.version, md5);
        }
        current_.reset();  // a dropped job, and its descriptor, ends here
        turnEnded_.notify_all();
    }
}

}  // namespace monitor
