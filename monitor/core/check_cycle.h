#pragma once
// One check cycle over the running processes: every process that is not in
// the previous snapshot (by ID, start time and image file) is hashed, looked
// up in the whitelist and the malware database, and ended on a database match
// or a heuristic hit. Every read of an image goes to the file that the
// process runs. Images are hashed whole; with ImageHashes, one too large for
// the cycle is hashed in the background: its process is examined at once but
// for the database lookup, which the first cycle after its digest is ready
// makes. A process whose image could not be opened for want of descriptors
// is examined again by the next cycle.
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "monitor/core/process_snapshots.h"

namespace common {
class MalwareDatabase;
}
namespace platform {
class ProcessSource;
class Table;
}  // namespace platform

namespace monitor {

class ImageHashes;
class MonitorLog;

// The first existing file formed as a folder of the PATH variable (split at
// ":", empty entries skipped, a "/" added where missing) followed by name.
std::optional<std::string> SearchPathVariable(const std::string& name);

// The image path as stored in a slot: every "\?\" and then every "\??\" deleted.
std::string StoredImagePath(const std::string& path);

struct CheckContext {
    platform::ProcessSource& processes;
    common::MalwareDatabase* malware = nullptr;  // closed: the cycle fails
    platform::Table* whitelist = nullptr;        // exact lookups of whole paths
    MonitorLog& log;
    bool sounds = true;
    int heuristicLevel = 85;
    std::string noSignerText;  // publisher of an image without a signer name
    const std::atomic<bool>& closing;
    std::function<void()> beep;  // called on the cycle's thread
    ImageHashes* hashes = nullptr;  // remembered image hashes; none: every image is read in the cycle
};

// Runs one cycle over the snapshots; true when it ended a process. A failure
// (a closed table, a log that cannot be saved) ends the cycle with an
// exception, after what it did so far, and leaves oldplist unchanged.
bool CheckProcesses(ProcessSnapshots& snapshots, const CheckContext& context);

}  // namespace monitor
