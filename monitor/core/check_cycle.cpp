#include "monitor/core/check_cycle.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "common/heuristic.h"
#include "common/malware_db.h"
#include "common/md5.h"
#include "monitor/core/image_hashes.h"
#include "monitor/core/monitor_log.h"
#include "platform/database.h"
#include "platform/pe_image.h"
#include "platform/processes.h"
#include "platform/text_util.h"

namespace monitor {
namespace {

bool IsExistingFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The FileDescription text of the file's version resource, the path itself
// when there is none. A version resource that cannot be parsed counts as none.
std::string Description(const std::string& workingPath) {
    std::string text;
    try {
        if (const auto info = platform::pe::Image(workingPath).versionInfo()) text = info->fileDescription;
    } catch (const platform::pe::PeFormatError&) {
    }
    return text.empty() ? workingPath : text;
}

// The monitor's score, given only to images that pass the valid-PE test: a
// native (ELF) program would otherwise score on its missing PE headers.
bool IsHeuristicHit(const tprocess& slot, int level) {
    auto options = common::HeuristicOptions::monitor(slot.issigned);
    options.validPeTest = true;
    return common::IsHeuristicFinding(common::GetHeuristicScore(slot.path, options), level);
}

class Cycle {
public:
    Cycle(ProcessSnapshots& snapshots, const CheckContext& context) : lists_(snapshots), context_(context) {}

    bool run() {
        const auto ids = context_.processes.ids();
        if (lists_.plist.size() < ids.size()) lists_.plist.resize(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (context_.closing.load()) break;
            const auto pid = static_cast<std::int32_t>(ids[i]);
            if (IsKnownProcessId(pid, lists_.oldplist)) continue;
            tprocess& slot = lists_.plist[i];
            if (const auto exe = context_.processes.exe(ids[i])) {
                examine(slot, pid, platform::processImage(context_.processes, ids[i], *exe));
            } else {
                slot = tprocess{};  // a kernel thread or a process that has ended: known, nothing to examine
                slot.pid = pid;
            }
        }
        if (!SameProcessIds(lists_.oldplist, lists_.plist)) lists_.oldplist = lists_.plist;
        return malwareFound_;
    }

private:
    void examine(tprocess& slot, std::int32_t pid, const std::string& image) {
        slot.pid = pid;
        std::string working = image;
        if (!IsExistingFile(working))
            if (auto found = SearchPathVariable(working)) working = std::move(*found);
        slot.path = StoredImagePath(working);
        if (!IsExistingFile(slot.path))
            if (auto found = SearchPathVariable(slot.path)) working = std::move(*found);
        slot.md5 = !IsExistingFile(working) ? std::string()
                   : context_.hashes        ? context_.hashes->md5(working)
                                            : common::GetFileMD5Hex(working, -1);

        if (!context_.whitelist) throw std::runtime_error("The whitelist table is closed");
        slot.whitelisted = context_.whitelist->locate("filepath", slot.path);
        if (!slot.whitelisted && !slot.md5.empty()) {
            if (!context_.malware) throw std::runtime_error("The malware database is closed");
            if (const auto record = context_.malware->find(slot.md5)) {
                endProcess(slot);
                context_.log.add("Malware found", slot.path + " " + slot.md5 + " " + common::DetectionName(*record));
                context_.log.save();
                return;
            }
        }
        slot.description = Description(working);
        const auto signer = common::EmbeddedSignerName(slot.path).value_or(std::string());
        slot.issigned = !signer.empty();
        slot.publisher = slot.issigned ? signer : context_.noSignerText;
        if (!slot.whitelisted && IsHeuristicHit(slot, context_.heuristicLevel)) endProcess(slot);
        slot.checkedat = QDateTime::currentDateTime();
    }

    void endProcess(const tprocess& slot) {
        context_.processes.terminate(static_cast<std::uint32_t>(slot.pid));  // a failure is not reported
        if (context_.sounds && context_.beep) context_.beep();
        malwareFound_ = true;
    }

    ProcessSnapshots& lists_;
    const CheckContext& context_;
    bool malwareFound_ = false;
};

}  // namespace

std::optional<std::string> SearchPathVariable(const std::string& name) {
    const char* variable = std::getenv("PATH");
    std::string_view rest = variable ? variable : "";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
        if (folder.empty()) continue;
        if (!folder.ends_with('/')) folder += '/';
        if (IsExistingFile(folder + name)) return folder + name;
    }
    return std::nullopt;
}

std::string StoredImagePath(const std::string& path) {
    return platform::text::replaceAll(platform::text::replaceAll(path, "\\?\\", ""), "\\??\\", "");
}

bool CheckProcesses(ProcessSnapshots& snapshots, const CheckContext& context) {
    return Cycle(snapshots, context).run();
}

}  // namespace monitor
