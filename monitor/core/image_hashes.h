#pragma once
// MD5 hex of image files. An image up to kCycleBudget bytes is hashed in the
// cycle and remembered per version of its file (device, inode, size,
// modification and change times), so that a program that is started again
// and again is read once, while a changed or replaced file is read afresh.
// Files changed in the last seconds are not remembered.
//
// A larger image is one job of a background thread per file (device and
// inode of the file opened). The job keeps the descriptor opened first and its
// digest context; the jobs take turns of kTurn bytes each, so a huge image
// slows a smaller one down by its share and never holds it up. A job's digest
// is given only for the content it read: to a file opened at the version the
// job began from, or to a process whose image it is while a process that ran
// that image when the job was asked for runs on (a running image cannot be
// written, so new times are no new content). Any other version of the file
// (rewritten in place, or a new file under a freed inode) starts a new job in
// place of the old one. A job lives while the cycles ask for it: endCycle()
// drops, with its descriptor, every job that the cycle did not ask for. At
// most kMaxJobs are hashed at once; beyond them md5() starts none and answers
// "not yet", so that the cycle asks again later. md5() and endCycle() are for
// one thread at a time.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/md5.h"
#include "platform/processes.h"
#include "platform/read_only_file.h"

namespace monitor {

// A process that runs an image: its ID, start time and image file.
struct ImageRunner {
    std::uint32_t pid = 0;
    platform::ProcessIdentity identity;
    bool operator==(const ImageRunner&) const = default;
};

class ImageHashes {
public:
    // The most a cycle reads itself: the scanner's size bound.
    static constexpr std::uint64_t kCycleBudget = 52'428'800;
    // Jobs being hashed, each with its open descriptor.
    static constexpr std::size_t kMaxJobs = 32;
    // What one job reads in its turn.
    static constexpr std::uint64_t kTurn = 4 << 20;

    ImageHashes() = default;
    ~ImageHashes();  // stops the background thread
    ImageHashes(const ImageHashes&) = delete;
    ImageHashes& operator=(const ImageHashes&) = delete;

    // Whether a process still runs: the same ID with the same identity.
    using StillRuns = std::function<bool(const ImageRunner&)>;

    // The digest of the open file's whole content, empty when it cannot be
    // read; nullopt while a large file is hashed in the background or waits
    // for a free job, and for a file that could not be opened for want of
    // descriptors (whose job, when there is one, goes on). runner is the
    // process that runs the file, when one does; stillRuns tells whether a
    // runner of before still runs.
    std::optional<std::string> md5(const std::shared_ptr<platform::ReadOnlyFile>& file, const ImageRunner& runner = {},
                                   const StillRuns& stillRuns = {});
    // Ends a cycle: every job that md5() was not asked for since the last
    // call is dropped, and its descriptor closed, before this returns.
    void endCycle();

private:
    using Version = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;
    using FileKey = std::pair<std::uint64_t, std::uint64_t>;  // device, inode
    struct Job;
    enum class Turn { More, Done, Failed, Stopped };
    static constexpr std::size_t kLimit = 4096;  // versions kept before starting afresh

    // Called with mutex_ held: the digest of the file's job, starting one
    // when there is none for this content.
    std::optional<std::string> jobMd5(const std::shared_ptr<platform::ReadOnlyFile>& file, const Version& version,
                                      const ImageRunner& runner, const StillRuns& stillRuns);
    // Called with mutex_ held; true when the job read the content that the
    // file opened at version holds, which runner (when it runs the file) then
    // runs too.
    bool readTheContentOf(Job& job, const Version& version, const ImageRunner& runner, const StillRuns& stillRuns);
    // Called with mutex_ held: the job is given up, and its descriptor closed
    // once its turn ends.
    void drop(Job& job);
    // Called with mutex_ held; true when the digest was remembered.
    bool remember(const Version& version, const std::string& md5);
    // Called with mutex_ held: the next job to take a turn after the last.
    std::shared_ptr<Job> nextJob();
    Turn hashTurn(Job& job, std::vector<std::uint8_t>& buffer);
    void hashInBackground();

    common::FileHasher cycleHasher_;

    std::mutex mutex_;
    std::map<Version, std::string> hashes_;
    std::map<FileKey, std::shared_ptr<Job>> jobs_;
    std::size_t running_ = 0;          // jobs not yet done
    FileKey lastTurn_{};               // the job that took the last turn
    std::shared_ptr<Job> current_;     // the job taking its turn now
    std::condition_variable wake_;     // a job was added, or stop
    std::condition_variable turnEnded_;
    std::atomic<bool> stop_{false};
    std::thread background_;  // started with the first large image
};

}  // namespace monitor
