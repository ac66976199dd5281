#pragma once
// What a scan run scans and when it may run: the run kind of a command line,
// its path targets, the Smart Scan places, the database freshness test, the
// process list and the elapsed-time text.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/special_folders.h"
#include "scanner/core/time_words.h"

namespace scanner {

enum class RunKind { Update, Smart, Paths };

// By the first argument, exact and case-sensitive: "/update", "/smart", else
// a run over the arguments as paths.
RunKind DecideRunKind(const std::vector<std::string>& args);

// Each argument in order, as an absolute path: a relative one gets the
// working folder (none when it is unknown) in front. Only "." parts and
// doubled and trailing "/" are dropped; a ".." stays, since only the kernel
// knows where it leads (a link before it goes elsewhere than the text says).
// An empty argument stays empty.
std::vector<std::string> PathRunTargets(const std::vector<std::string>& args, const std::string& workingFolder);

// A given path that the scan cannot examine, and the log line that names it:
// "Not found: PATH" when it names nothing (a dangling link included), else
// "Cannot examine: PATH (reason)" for a folder that cannot be listed, a file
// that cannot be read, a link loop or a name too long.
struct UnexaminedPath {
    std::string path;
    std::string logText;
};
// The paths of a path run that cannot be examined, in order.
std::vector<UnexaminedPath> UnexaminedPaths(const std::vector<std::string>& paths);

using FolderResolver = std::function<std::string(platform::SpecialFolder)>;

// The Smart Scan places in scan order; the "/smart" command line scans a
// shorter list. Without a user trash folder, the root volume's trash folders
// take its place. Places that resolve to nothing stay in the list as empty
// entries (the IRC place then is "/mirc"). The fixed system places lie under
// the sandbox when one is set.
std::vector<std::string> SmartScanPlaces(bool smartCmdline,
                                         const FolderResolver& resolve = platform::specialFolderPath);

// The database is too old (or never updated, ts 0): two or more whole days
// between the stamp and now, either way.
bool FreshnessRefuses(std::int64_t ts, std::int64_t nowLocalSeconds);
// The session log's line for a run that goes on with such a database because
// no update server is configured, which could renew it.
std::string StaleDatabaseLine(std::int64_t ts, std::int64_t nowLocalSeconds);

// Days, hours, minutes and seconds in words, e.g. "1 hour, 2 minutes, 5
// seconds"; empty under one second.
std::string FormatElapsed(std::chrono::milliseconds span, const TimeWords& words);

// The full path under which the name is found (existing file, current
// folder, PATH), else fallback.
std::string ResolveProcessPath(const std::string& name, const std::string& fallback);
// Image paths of the processes above ID 8 whose image can be found, in the
// given order, duplicates kept.
std::vector<std::string> BuildProcessList(const std::vector<platform::ProcessInfo>& processes);

}  // namespace scanner
