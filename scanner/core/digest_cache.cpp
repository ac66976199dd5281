/*
 * Keeps recent digests in two hash maps under one mutex. A lookup checks the current generation,
 * then the previous one, and moves a hit found there into the current one. When the current map
 * reaches the generation size it becomes the previous one, and the older previous map is dropped.
 */
#include "scanner/core/digest_cache.h"

namespace scanner {

bool StartsWithMz(std::span<const std::uint8_t> head) {
    return head.size() >= 2 && head[0] == 'M' && head[1] == 'Z';
}

DigestCache::DigestCache(std::size_t generationSize, std::function<Clock::time_point()> now)
    : generationSize_(generationSize), now_(std::move(now)) {
    current_.reserve(generationSize_);
}

std::size_t DigestCache::Hash::operator()(const platform::FileIdentity& file) const {
    // Starts from the inode and mixes in each other key field in turn, so two identities that
    // differ in any field tend to hash apart.
    std::size_t h = std::hash<std::uint64_t>{}(file.inode);
    for (const std::uint64_t part : {file.device, file.size, static_cast<std::uint64_t>(file.modifiedNs),
                                     static_cast<std::uint64_t>(file.changedNs)})
        h ^= std::hash<std::uint64_t>{}(part) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h;
}

std::optional<CachedDigest> DigestCache::find(const platform::FileIdentity& file) {
    // The cutoff comes from the injected clock before locking, and only an entry strictly older is
    // refused: with kMaxAge 2 s, an entry added at 10 s is still given out at 12 s.
    const auto oldest = now_() - kMaxAge;
    const std::lock_guard lock(mutex_);
    if (const auto found = current_.find(file); found != current_.end()) {
        if (found->second.added < oldest) return std::nullopt;
        return found->second.digest;
    }
    const auto found = previous_.find(file);
    if (found == previous_.end() || found->second.added < oldest) return std::nullopt;
    // Copied before insert because insert may rotate generations, which moves previous_ away and
    // invalidates found. The copy keeps its original stamp, so moving it does not refresh its age.
    Stamped entry = found->second;
    insert(file, entry);
    return entry.digest;
}

void DigestCache::add(const platform::FileIdentity& file, CachedDigest digest) {
    Stamped entry{std::move(digest), now_()};
    const std::lock_guard lock(mutex_);
    insert(file, std::move(entry));
}

void DigestCache::insert(const platform::FileIdentity& file, Stamped entry) {
    // With generation size 3, the fourth insert moves the three entries to previous_, drops the
    // older previous_ and starts an empty current_. So at most twice the generation size is held.
    if (current_.size() >= generationSize_) {
        previous_ = std::move(current_);
        current_ = Map();
        current_.reserve(generationSize_);
    }
    current_.insert_or_assign(file, std::move(entry));
}

void DigestCache::clear() {
    const std::lock_guard lock(mutex_);
    current_.clear();
    previous_.clear();
}

}  // namespace scanner
