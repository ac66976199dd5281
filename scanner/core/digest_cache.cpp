#include "scanner/core/digest_cache.h"

#include <functional>

namespace scanner {

bool StartsWithMz(std::span<const std::uint8_t> head) {
    return head.size() >= 2 && head[0] == 'M' && head[1] == 'Z';
}

DigestCache::DigestCache(std::size_t generationSize) : generationSize_(generationSize) {}

std::size_t DigestCache::Hash::operator()(const platform::FileIdentity& file) const {
    std::size_t h = std::hash<std::uint64_t>{}(file.inode);
    for (const std::uint64_t part : {file.device, file.size, static_cast<std::uint64_t>(file.modifiedNs),
                                     static_cast<std::uint64_t>(file.changedNs)})
        h ^= std::hash<std::uint64_t>{}(part) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    return h;
}

std::optional<CachedDigest> DigestCache::find(const platform::FileIdentity& file) {
    if (const auto found = current_.find(file); found != current_.end()) return found->second;
    const auto found = previous_.find(file);
    if (found == previous_.end()) return std::nullopt;
    CachedDigest digest = found->second;
    add(file, digest);
    return digest;
}

void DigestCache::add(const platform::FileIdentity& file, CachedDigest digest) {
    if (current_.size() >= generationSize_) {
        previous_ = std::move(current_);
        current_ = Map();
    }
    current_.insert_or_assign(file, std::move(digest));
}

void DigestCache::clear() {
    current_.clear();
    previous_.clear();
}

}  // namespace scanner
