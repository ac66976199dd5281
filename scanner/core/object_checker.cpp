/*
 * Counts each object, looks its MD5 hex up in the signature index and reports a match to the sink,
 * otherwise scores it heuristically when enabled. CheckPath opens the file once and takes the
 * digest from the run's DigestCache when it is known, first waiting on HashAhead for a file being
 * read ahead; otherwise it hashes the file and adds the result. The shared lookUp template gets
 * the score and the reported digest as callables, so each is computed only when needed.
 */
#include "scanner/core/object_checker.h"

#include <exception>
#include <memory>

#include "common/heuristic.h"
#include "platform/pe_image.h"
#include "platform/read_only_file.h"
#include "scanner/core/hash_ahead.h"
#include "scanner/core/scan_options.h"
#include "scanner/core/scan_sink.h"

namespace scanner {

ObjectChecker::ObjectChecker(common::MalwareDatabase& database, ScanSink& sink, const ScanOptions& options,
                             const std::atomic<bool>* stopping, HashAhead* ahead)
    : signatures_(database), sink_(sink), options_(options), stopping_(stopping), ahead_(ahead), hasher_(stopping) {}

std::optional<CachedDigest> ObjectChecker::knownDigest(const std::string& path, const platform::ReadOnlyFile& file) {
    if (!file.isOpen()) return std::nullopt;
    // Waiting first lets a digest that a hasher is still computing land in the cache before the
    // find, instead of the file being read twice.
    if (ahead_) ahead_->awaitHash(path);
    return digests_->find(file.identity());
}

void ObjectChecker::reset() {
    scannedcount_ = 0;
    foundcount_ = 0;
    digests_ = std::make_shared<DigestCache>();  // a hasher of the last run may still hold the old one
}

template <typename Score, typename Digest>
void ObjectChecker::lookUp(const std::string& path, const std::string& hash, const Score& score,
                           const Digest& objectDigest) {
    try {
        if (const auto record = signatures_.find(hash)) {
            const std::string verdict = "Infected: " + common::DetectionName(*record);
            // A signature match reports at once and skips the heuristic score.
            report(path, verdict, path + ": " + verdict + " " + hash, objectDigest());
            return;
        }
        if (!options_.heuristics) return;
        // The score callable runs only when heuristics are on and no signature matched, so files
        // already known are never parsed.
        const auto points = score();
        if (!common::IsHeuristicFinding(points, options_.heuristicLevel)) return;
        const std::string verdict = common::SuspiciousVerdict(*points);
        report(path, verdict, path + ": " + verdict, objectDigest());
    } catch (const std::exception&) {
        // The object stays counted; nothing further is reported for it.
    }
}

void ObjectChecker::CheckFile(const std::string& path, const std::string& hash) {
    ++scannedcount_;
    lookUp(path, hash, [&path] { return common::GetHeuristicScore(path); }, [&hash] { return hash; });
}

void ObjectChecker::CheckMember(const std::string& path, const std::string& memberHash) {
    ++scannedcount_;
    lookUp(path, memberHash, [&path] { return common::GetHeuristicScore(path); },
           [&] { return common::GetFileMD5Hex(path, -1, stopping_); });
}

void ObjectChecker::CheckPath(const std::string& path) {
    ++scannedcount_;
    try {
        const auto file = std::make_shared<platform::ReadOnlyFile>(path);
        std::string hash;
        std::span<const std::uint8_t> head;  // when read for the digest
        bool mayBePe = file->isOpen();        // the valid-PE test needs "MZ" first
        if (const auto cached = knownDigest(path, *file)) {
            hash = cached->md5Hex;
            // A cached entry carries whether the file starts with "MZ", so the PE test works
            // without head bytes; head then stays empty for the image.
            mayBePe = cached->startsWithMz;
        } else if (file->isOpen()) {
            hash = hasher_.hash(*file);
            head = hasher_.head();
            if (!hash.empty()) {
                mayBePe = StartsWithMz(head);
                // An empty hash, as from a read ended by the stop flag, is not cached, so a later
                // meeting reads the file again.
                digests_->add(file->identity(), {hash, mayBePe});
            }
        }
        // Stopped: nothing is reported, whichever thread hashed the file.
        if (stopping_ && *stopping_) return;
        lookUp(path, hash, [&]() -> std::optional<double> {
            if (!mayBePe) return std::nullopt;
            // The image shares the open file and the head bytes already read, rather than opening
            // path again.
            return common::GetHeuristicScore(platform::pe::Image(file, head));
        }, [&hash] { return hash; });
    } catch (const std::exception&) {
        // The object stays counted; nothing further is reported for it.
    }
}

void ObjectChecker::report(const std::string& path, const std::string& verdict, const std::string& logText,
                           const std::string& objectDigest) {
    // foundcount_ rises only after both sink calls return; if one throws, lookUp's catch leaves
    // the finding uncounted.
    sink_.addReportItem(path, verdict, objectDigest);
    sink_.addLogLine("Scan", logText);
    ++foundcount_;
}

}  // namespace scanner
