/*
 * Turns a command line into scan work and the run's texts. DecideRunKind picks the kind,
 * PathRunTargets makes absolute paths without dot parts, and UnexaminedPaths probes each path with
 * stat, opendir or an open and words the failures. SmartScanPlaces builds its folders through a
 * replaceable resolver. The freshness test and the stale-database line share DaysApart.
 */
#include "scanner/core/scan_targets.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_util.h"

namespace scanner {
namespace {

// "1 hour", "2 hours", or empty for 0.
std::string countPart(std::int64_t count, const std::string& singular, const std::string& plural) {
    // Empty for zero, so FormatElapsed can skip the unit; 1 takes the singular, any other count
    // the plural, e.g. 3 with "hours" gives "3 hours".
    if (count == 0) return {};
    if (count == 1) return "1 " + singular;
    return std::to_string(count) + " " + plural;
}

// Root-volume trash folders scanned when the user's trash folder is missing.
std::vector<std::string> trashFallbacks() {
    return {platform::systemFolder("/.Trash"), platform::systemFolder("/.Trash-" + std::to_string(getuid()))};
}

// The IRC client folder on the system drive.
constexpr const char* kFixedIrcFolder = "/mirc";

// Whole days between the stamp and now, either way.
std::uint64_t DaysApart(std::int64_t ts, std::int64_t nowLocalSeconds) {
    // Unsigned, so that any two stamps give their distance without overflow.
    const auto now = static_cast<std::uint64_t>(nowLocalSeconds), stamp = static_cast<std::uint64_t>(ts);
    // Comparing the signed values first puts the larger side in front, so the unsigned subtraction
    // cannot wrap; 172,800 seconds apart gives 2 days.
    const std::uint64_t difference = nowLocalSeconds >= ts ? now - stamp : stamp - now;
    return difference / 86'400;
}

// The path with its "." parts and doubled and trailing "/" dropped; ".."
// parts are kept.
std::string WithoutDotParts(const std::string& path) {
    std::string result = path.front() == '/' ? "/" : "";
    std::size_t start = 0;
    // The loop runs once more after the last slash (start == size gives an empty part), so a final
    // part is still taken: "/a//./b/" splits into "", a, "", ., b, "" and becomes "/a/b".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string_view part(path.data() + start, end - start);
        if (!part.empty() && part != ".") {
            if (!result.empty() && result.back() != '/') result += '/';
            result += part;
        }
        start = end + 1;
    }
    return result.empty() ? "." : result;
}

// 0 when the scan can examine the path: a folder it can list or a regular
// file it can read; else the errno that tells why not (ENXIO for a FIFO or a
// device, which the scan never opens).
int ExamineError(const std::string& path) {
    struct stat st {};
    // stat follows links, so a dangling link fails here with ENOENT and is reported as not found.
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) {
        DIR* folder = ::opendir(path.c_str());
        if (!folder) return errno;
        ::closedir(folder);
        return 0;
    }
    const int fd = platform::files::openRegular(path, O_RDONLY);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

}  // namespace

RunKind DecideRunKind(const std::vector<std::string>& args) {
    if (!args.empty() && args.front() == "/update") return RunKind::Update;
    if (!args.empty() && args.front() == "/smart") return RunKind::Smart;
    return RunKind::Paths;
}

std::vector<std::string> PathRunTargets(const std::vector<std::string>& args, const std::string& workingFolder) {
    std::vector<std::string> targets;
    targets.reserve(args.size());
    for (const auto& arg : args) {
        // Kept as given; WithoutDotParts reads the first character and needs a non-empty path.
        if (arg.empty()) {
            targets.push_back(arg);
            continue;
        }
        // With no working folder a relative argument stays relative: "x/./y" with "/home" becomes
        // "/home/x/y", without a folder "x/y".
        const std::string given = arg.front() == '/' || workingFolder.empty() ? arg : workingFolder + '/' + arg;
        targets.push_back(WithoutDotParts(given));
    }
    return targets;
}

std::vector<UnexaminedPath> UnexaminedPaths(const std::vector<std::string>& paths) {
    std::vector<UnexaminedPath> unexamined;
    for (const auto& path : paths) {
        const int error = ExamineError(path);
        if (error == 0) continue;
        // ENOTDIR counts as missing: a path through a regular file, such as "file/x", names
        // nothing.
        const bool missing = error == ENOENT || error == ENOTDIR;
        unexamined.push_back({path, missing ? "Not found: " + path
                                            : "Cannot examine: " + path + " (" + platform::files::openErrorText(error) + ")"});
    }
    return unexamined;
}

std::vector<std::string> SmartScanPlaces(bool smartCmdline, const FolderResolver& resolve) {
    using platform::SpecialFolder;
    std::vector<std::string> places;
    // A resolved user trash folder replaces both root fallbacks; only an empty result puts the two
    // fallbacks at the head of the list.
    if (std::string trash = resolve(SpecialFolder::RecycleBin); !trash.empty())
        places.push_back(std::move(trash));
    else
        places = trashFallbacks();
    places.push_back(resolve(SpecialFolder::StartMenu));
    places.push_back(resolve(SpecialFolder::CommonStartMenu));
    places.push_back(resolve(SpecialFolder::Fonts));
    // The suffix is added even to an empty result, which gives the bare "/mirc" entry.
    places.push_back(resolve(SpecialFolder::ProgramFiles) + "/mirc");
    if (!smartCmdline) {
        places.push_back(platform::systemFolder(kFixedIrcFolder));
        places.push_back(resolve(SpecialFolder::AppData));
    }
    places.push_back(resolve(SpecialFolder::System));
    return places;
}

// Exactly 2 days (172,800 seconds) apart already refuses; 1 day and 23 hours does not.
bool FreshnessRefuses(std::int64_t ts, std::int64_t nowLocalSeconds) { return DaysApart(ts, nowLocalSeconds) >= 2; }

std::string StaleDatabaseLine(std::int64_t ts, std::int64_t nowLocalSeconds) {
    const std::string age = ts == 0 ? "was never updated"
                                    : "is " + std::to_string(DaysApart(ts, nowLocalSeconds)) + " days old";
    return "The malware database " + age + "; no update server is configured.";
}

std::string FormatElapsed(std::chrono::milliseconds span, const TimeWords& words) {
    // Negative spans clamp to 0, and flooring drops the milliseconds, so 999 ms gives an empty
    // text.
    const std::int64_t total = std::max<std::int64_t>(0, std::chrono::floor<std::chrono::seconds>(span).count());
    std::string text;
    for (const auto& part : {countPart(total / 86'400, words.day, words.days),
                             countPart(total / 3'600 % 24, words.hour, words.hours),
                             countPart(total / 60 % 60, words.minute, words.minutes)}) {
        // Each present unit is followed by ", ". 3725 seconds gives "1 hour, 2 minutes, 5
        // seconds". 3600 seconds leaves "1 hour, " here, and the trailing separator is trimmed
        // below.
        if (!part.empty()) text += part + ", ";
    }
    text += countPart(total % 60, words.second, words.seconds);
    while (!text.empty() && (text.back() == ',' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string ResolveProcessPath(const std::string& name, const std::string& fallback) {
    const std::string found = platform::searchPath(name);
    return found.empty() ? fallback : found;
}

std::vector<std::string> BuildProcessList(const std::vector<platform::ProcessInfo>& processes) {
    std::vector<std::string> list;
    for (const auto& process : processes) {
        // IDs up to 8 are skipped, and so is any process whose image path resolves to nothing.
        if (process.id <= 8) continue;
        if (std::string path = ResolveProcessPath(process.imagePath, ""); !path.empty())
            list.push_back(std::move(path));
    }
    return list;
}

}  // namespace scanner
