#include "common/signature_index.h"

#include <algorithm>

#include "common/md5.h"
#include "platform/text_util.h"

namespace common {

SignatureIndex::SignatureIndex(MalwareDatabase& database) : database_(database) {}

std::optional<SignatureRecord> SignatureIndex::find(const std::string& md5Hex) {
    // The version is taken before the rows: a commit in between only causes
    // one more load.
    const Version version{database_.generation(), database_.database().dataVersion(kOtherChangesInterval)};
    if (version != loadedVersion_) {
        load();
        loadedVersion_ = version;
    }
    if (!mayMatch(md5Hex)) return std::nullopt;
    return database_.find(md5Hex);
}

// The index compares as PSig_Index does: the whole key, A-Z without regard to case.
bool SignatureIndex::mayMatch(const std::string& md5Hex) const {
    if (const auto digest = DigestFromHex(md5Hex)) return std::ranges::binary_search(digests_, *digest);
    return !otherSigs_.empty() && otherSigs_.contains(platform::text::lowerAscii(md5Hex));
}

void SignatureIndex::load() {
    std::vector<Digest> digests;
    std::unordered_set<std::string> others;
    for (const auto& sig : database_.infoTable().fieldValues("sig")) {
        if (const auto digest = DigestFromHex(sig))
            digests.push_back(*digest);
        else
            others.insert(platform::text::lowerAscii(sig));
    }
    std::ranges::sort(digests);
    digests_ = std::move(digests);
    otherSigs_ = std::move(others);
}

}  // namespace common
