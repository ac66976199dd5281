#pragma once
// The check of one object: count it, look its MD5 hex up in the malware
// database and report a match; otherwise, with heuristics on, score the file's
// PE headers and report a finding.
#include <atomic>
#include <cstdint>
#include <string>

namespace common {
class MalwareDatabase;
}

namespace scanner {

class ScanSink;
struct ScanOptions;

class ObjectChecker {
public:
    ObjectChecker(common::MalwareDatabase& database, ScanSink& sink, const ScanOptions& options);

    // The object is counted first and always; any later failure ends the
    // check silently, keeping what was already reported.
    void CheckFile(const std::string& path, const std::string& hash);

    std::int32_t scannedcount() const { return scannedcount_.load(); }
    std::int32_t foundcount() const { return foundcount_.load(); }
    void reset();

private:
    void report(const std::string& path, const std::string& verdict, const std::string& logText);

    common::MalwareDatabase& database_;
    ScanSink& sink_;
    const ScanOptions& options_;
    std::atomic<std::int32_t> scannedcount_{0};
    std::atomic<std::int32_t> foundcount_{0};
};

}  // namespace scanner
