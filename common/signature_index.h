#pragma once
// The signatures of the malware database held in memory: a lookup asks the
// database only for a match's record.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/malware_db.h"

namespace common {

class SignatureIndex {
public:
    // How often another process's changes (an update) are looked for.
    static constexpr std::chrono::milliseconds kOtherChangesInterval{250};

    // Loads nothing yet: the first lookup does.
    explicit SignatureIndex(MalwareDatabase& database);

    // The answer of MalwareDatabase::find. The signatures are reloaded on a
    // change through any connection of this process at once, by another
    // process within kOtherChangesInterval, and after the database reopened.
    std::optional<SignatureRecord> find(const std::string& md5Hex);

private:
    using Digest = std::array<std::uint8_t, 16>;
    using Version = std::pair<std::uint64_t, std::uint64_t>;  // reopens, data version

    bool mayMatch(const std::string& md5Hex) const;
    void load();

    MalwareDatabase& database_;
    std::vector<Digest> digests_;                 // sorted
    std::unordered_set<std::string> otherSigs_;  // signatures that are no digest, lowered
    std::optional<Version> loadedVersion_;
};

}  // namespace common
