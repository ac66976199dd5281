#pragma once
// Digests of the files hashed lately, by device, inode, size, modification and
// change time: a file met again under another path (a link) is not read again. The
// most recent entries are kept, at most twice the generation size.
#include <cstddef>
#include <cstdint>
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
    explicit DigestCache(std::size_t generationSize = 65'536);

    std::optional<CachedDigest> find(const platform::FileIdentity& file);
    void add(const platform::FileIdentity& file, CachedDigest digest);
    void clear();

private:
    struct Hash {
        std::size_t operator()(const platform::FileIdentity& file) const;
    };
    using Map = std::unordered_map<platform::FileIdentity, CachedDigest, Hash>;

    std::size_t generationSize_;
    Map current_;
    Map previous_;  // the generation before: entries found there move to current_
};

}  // namespace scanner
