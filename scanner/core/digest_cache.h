#pragma once
// Digests of the files hashed lately, by device, inode, size, modification and
// change time: a file met again under another path (a link), or hashed ahead
// on another thread, is not read again. A digest older than kMaxAge is not
// given out: a rewrite through a shared mapping, or within one timestamp
// tick, leaves the key as it was, so only a fresh digest stands for the
// content. The most recent entries are kept, at most twice the generation
// size. Safe to use from several threads.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/read_only_file.h"

namespace scanner {

struct CachedDigest {
    std::string md5Hex;
    bool startsWithMz = false;  // the file may be a program: worth a heuristic score
};

// Whether a file's first bytes begin with "MZ".
bool StartsWithMz(std::span<const std::uint8_t> head);

class DigestCache {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kMaxAge{2};

    explicit DigestCache(std::size_t generationSize = 65'536, std::function<Clock::time_point()> now = Clock::now);

    // A digest added at most kMaxAge ago.
    std::optional<CachedDigest> find(const platform::FileIdentity& file);
    // Stamped with the current time.
    void add(const platform::FileIdentity& file, CachedDigest digest);
    void clear();

private:
    struct Hash {
        std::size_t operator()(const platform::FileIdentity& file) const;
    };
    struct Stamped {
        CachedDigest digest;
        Clock::time_point added;
    };
    using Map = std::unordered_map<platform::FileIdentity, Stamped, Hash>;

    void insert(const platform::FileIdentity& file, Stamped entry);

    const std::size_t generationSize_;
    const std::function<Clock::time_point()> now_;
    std::mutex mutex_;
    Map current_;
    Map previous_;  // the generation before: entries found there move to current_
};

}  // namespace scanner
