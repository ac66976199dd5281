#include "scanner/core/scan_targets.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace scanner {
namespace {

// "1 hour", "2 hours", or empty for 0.
std::string countPart(std::int64_t count, const std::string& singular, const std::string& plural) {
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
    const std::uint64_t difference = nowLocalSeconds >= ts ? now - stamp : stamp - now;
    return difference / 86'400;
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
        std::filesystem::path path(arg);
        if (path.is_relative() && !workingFolder.empty() && !arg.empty()) path = workingFolder / path;
        std::string target = arg.empty() ? arg : path.lexically_normal().string();
        if (target.size() > 1 && target.back() == '/') target.pop_back();
        targets.push_back(std::move(target));
    }
    return targets;
}

std::vector<std::string> MissingPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> missing;
    for (const auto& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) missing.push_back(path);
    }
    return missing;
}

std::vector<std::string> SmartScanPlaces(bool smartCmdline, const FolderResolver& resolve) {
    using platform::SpecialFolder;
    std::vector<std::string> places;
    if (std::string trash = resolve(SpecialFolder::RecycleBin); !trash.empty())
        places.push_back(std::move(trash));
    else
        places = trashFallbacks();
    places.push_back(resolve(SpecialFolder::StartMenu));
    places.push_back(resolve(SpecialFolder::CommonStartMenu));
    places.push_back(resolve(SpecialFolder::Fonts));
    places.push_back(resolve(SpecialFolder::ProgramFiles) + "/mirc");
    if (!smartCmdline) {
        places.push_back(platform::systemFolder(kFixedIrcFolder));
        places.push_back(resolve(SpecialFolder::AppData));
    }
    places.push_back(resolve(SpecialFolder::System));
    return places;
}

bool FreshnessRefuses(std::int64_t ts, std::int64_t nowLocalSeconds) { return DaysApart(ts, nowLocalSeconds) >= 2; }

std::string StaleDatabaseLine(std::int64_t ts, std::int64_t nowLocalSeconds) {
    const std::string age = ts == 0 ? "was never updated"
                                    : "is " + std::to_string(DaysApart(ts, nowLocalSeconds)) + " days old";
    return "The malware database " + age + "; no update server is configured.";
}

std::string FormatElapsed(std::chrono::milliseconds span, const TimeWords& words) {
    const std::int64_t total = std::max<std::int64_t>(0, std::chrono::floor<std::chrono::seconds>(span).count());
    std::string text;
    for (const auto& part : {countPart(total / 86'400, words.day, words.days),
                             countPart(total / 3'600 % 24, words.hour, words.hours),
                             countPart(total / 60 % 60, words.minute, words.minutes)}) {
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
        if (process.id <= 8) continue;
        if (std::string path = ResolveProcessPath(process.imagePath, ""); !path.empty())
            list.push_back(std::move(path));
    }
    return list;
}

}  // namespace scanner
