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

// Each argument in order, as an absolute path: a relative one taken from the
// working folder (none when it is unknown), "." parts, ".." parts, doubled
// and trailing "/" resolved in the text. An empty argument stays empty.
std::vector<std::string> PathRunTargets(const std::vector<std::string>& args, const std::string& workingFolder);
// The paths that name nothing (a dangling link included), in order.
std::vector<std::string> MissingPaths(const std::vector<std::string>& paths);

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
