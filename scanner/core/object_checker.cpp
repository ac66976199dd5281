#include "scanner/core/object_checker.h"

#include <exception>

#include "common/heuristic.h"
#include "common/malware_db.h"
#include "scanner/core/scan_options.h"
#include "scanner/core/scan_sink.h"

namespace scanner {

ObjectChecker::ObjectChecker(common::MalwareDatabase& database, ScanSink& sink, const ScanOptions& options)
    : database_(database), sink_(sink), options_(options) {}

void ObjectChecker::reset() {
    scannedcount_ = 0;
    foundcount_ = 0;
}

void ObjectChecker::CheckFile(const std::string& path, const std::string& hash) {
    ++scannedcount_;
    try {
        if (const auto record = database_.find(hash)) {
            const std::string verdict = "Infected: " + common::DetectionName(*record);
            report(path, verdict, path + ": " + verdict + " " + hash);
            return;
        }
        if (!options_.heuristics) return;
        const auto score = common::GetHeuristicScore(path);
        if (!common::IsHeuristicFinding(score, options_.heuristicLevel)) return;
        const std::string verdict = common::SuspiciousVerdict(*score);
        report(path, verdict, path + ": " + verdict);
    } catch (const std::exception&) {
        // The object stays counted; nothing further is reported for it.
    }
}

void ObjectChecker::report(const std::string& path, const std::string& verdict, const std::string& logText) {
    sink_.addReportItem(path, verdict);
    sink_.addLogLine("Scan", logText);
    ++foundcount_;
}

}  // namespace scanner
