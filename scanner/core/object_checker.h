#pragma once
// The check of one object: count it, look its MD5 hex up in the malware
// database and report a match; otherwise, with heuristics on, score the file's
// PE headers and report a finding.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/md5.h"
#include "common/signature_index.h"
#include "scanner/core/digest_cache.h"

namespace scanner {

class HashAhead;
class ScanSink;
struct ScanOptions;

class ObjectChecker {
public:
    // A set *stopping ends a file's read between two blocks; the object stays
    // counted and nothing is reported for it. With ahead, CheckPath takes
    // the digests hashed ahead on other threads.
    ObjectChecker(common::MalwareDatabase& database, ScanSink& sink, const ScanOptions& options,
                  const std::atomic<bool>* stopping = nullptr, HashAhead* ahead = nullptr);

    // The object is counted first and always; any later failure ends the
    // check silently, keeping what was already reported.
    void CheckFile(const std::string& path, const std::string& hash);
    // CheckFile for a member of the archive at path with the member's digest;
    // a finding names the archive with the archive's own digest.
    void CheckMember(const std::string& path, const std::string& memberHash);
    // CheckFile with the file's own digest, from one open of the file that
    // also serves the score. A file hashed in the last moments (met again as a
    // link, or hashed ahead; by device, inode, size, modification and change
    // time) is not read again.
    void CheckPath(const std::string& path);

    std::int32_t scannedcount() const { return scannedcount_.load(); }
    std::int32_t foundcount() const { return foundcount_.load(); }
    // Zeroes the counters and forgets the digests: a new run.
    void reset();
    // The digests of this run, shared with the threads that hash ahead.
    const std::shared_ptr<DigestCache>& digests() const { return digests_; }

private:
    // The lookup, then the score (a callable giving std::optional<double>).
    // objectDigest: a callable giving the MD5 hex of the object at path.
    template <typename Score, typename Digest>
    void lookUp(const std::string& path, const std::string& hash, const Score& score, const Digest& objectDigest);
    void report(const std::string& path, const std::string& verdict, const std::string& logText,
                const std::string& objectDigest);
    // The digest of the open file without reading it: met before, or hashed ahead.
    std::optional<CachedDigest> knownDigest(const std::string& path, const platform::ReadOnlyFile& file);

    common::SignatureIndex signatures_;
    ScanSink& sink_;
    const ScanOptions& options_;
    const std::atomic<bool>* stopping_;
    HashAhead* ahead_;
    common::FileHasher hasher_;
    std::shared_ptr<DigestCache> digests_ = std::make_shared<DigestCache>();
    std::atomic<std::int32_t> scannedcount_{0};
    std::atomic<std::int32_t> foundcount_{0};
};

}  // namespace scanner
