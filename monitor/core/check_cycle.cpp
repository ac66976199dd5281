#include "monitor/core/check_cycle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// The FileDescription text of the image's version resource, the working path
// itself when there is none. A version resource that cannot be parsed counts
// as none.
std::string Description(const platform::pe::Image& image, const std::string& workingPath) {
    std::string text;
    try {
        if (const auto info = image.versionInfo()) text = info->fileDescription;
    } catch (const platform::pe::PeFormatError&) {
    }
    return text.empty() ? workingPath : text;
}

// The monitor's score, given only to images that pass the valid-PE test: a
// native (ELF) program would otherwise score on its missing PE headers.
bool IsHeuristicHit(const platform::pe::Image& image, bool isSigned, int level) {
    auto options = common::HeuristicOptions::monitor(isSigned);
    options.validPeTest = true;
    return common::IsHeuristicFinding(common::GetHeuristicScore(image, options), level);
}

class Cycle {
public:
    Cycle(ProcessSnapshots& snapshots, const CheckContext& context) : lists_(snapshots), context_(context) {}

    bool run() {
        auto& processes = context_.processes;
        const auto ids = processes.ids();
        if (lists_.plist.size() < ids.size()) lists_.plist.resize(ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (context_.closing.load()) break;
            const auto pid = static_cast<std::int32_t>(ids[i]);
            tprocess& slot = lists_.plist[i];
            const auto identity = processes.identity(ids[i]);
            if (!identity) {
                keepUnidentified(slot, pid);
                continue;
            }
            if (IsKnownProcess(pid, *identity, lists_.oldplist)) continue;
            if (const auto exe = processes.exe(ids[i])) {
                examine(slot, ids[i], *identity, *exe, FindProcess(pid, *identity, lists_.oldplist));
            } else {
                slot = tprocess{};  // a kernel thread or a process that has ended: known, nothing to examine
                slot.pid = pid;
                slot.identity = *identity;
            }
        }
        if (!SameProcesses(lists_.oldplist, lists_.plist)) lists_.oldplist = lists_.plist;
        return malwareFound_;
    }

private:
    using File = std::shared_ptr<platform::ReadOnlyFile>;

    // A process listed without an identity ended meanwhile, or cannot be told
    // now (out of descriptors). One examined before stays known; any other
    // keeps the slot of its last look, pending, so that the next cycle looks
    // at it again and knows what that look logged.
    void keepUnidentified(tprocess& slot, std::int32_t pid) const {
        const tplist& old = lists_.oldplist;
        const auto seen = std::find_if(old.begin(), old.end(), [pid](const tprocess& s) { return s.pid == pid; });
        if (seen != old.end() && seen->pending == Pending::No) return;
        if (seen != old.end()) {
            slot = *seen;
        } else {
            slot = tprocess{};
            slot.pid = pid;
        }
        slot.pending = std::max(slot.pending, Pending::Open);
    }

    // Examines the process. One that an earlier cycle examined while the
    // digest of its image was pending (earlier) only has its digests looked
    // up again; one whose image could not be opened then is examined afresh.
    // While a digest is pending, everything else is done at once and the
    // slot stays pending: the next cycle looks at it again. A process that
    // Wine runs is checked as its Windows program and as its own image, so
    // that a listed program named like the loader is no way out.
    void examine(tprocess& slot, std::uint32_t id, const platform::ProcessIdentity& identity, const std::string& exe,
                 const tprocess* earlier) {
        const Pending before = earlier ? earlier->pending : Pending::No;
        if (earlier) slot = *earlier;
        slot.pid = static_cast<std::int32_t>(id);
        slot.identity = identity;
        slot.pending = Pending::No;
        const std::string image = platform::processImage(context_.processes, id, exe);
        const bool wine = image != exe;
        if (wine) {
            const std::string path = StoredImagePath(exe);
            std::string md5;
            if (endListed(slot, path, runningImage(id), before, md5)) {
                slot.whitelisted = false;
                slot.path = path;
                slot.md5 = md5;
                return;
            }
        }
        std::string working = image;
        if (!IsExistingFile(working))
            if (auto found = SearchPathVariable(working)) working = std::move(*found);
        slot.path = StoredImagePath(working);
        if (!IsExistingFile(slot.path))
            if (auto found = SearchPathVariable(slot.path)) working = std::move(*found);
        // Every read of the image goes to this one open file.
        const File file = wine ? program(id, working) : runningImage(id);
        if (endListed(slot, slot.path, file, before, slot.md5, &slot.whitelisted)) return;
        if (before == Pending::Digest) return;  // described and scored when first examined

        const platform::pe::Image pe(file, {});
        slot.description = Description(pe, working);
        const auto signer = common::EmbeddedSignerName(pe).value_or(std::string());
        slot.issigned = !signer.empty();
        slot.publisher = slot.issigned ? signer : context_.noSignerText;
        if (!slot.whitelisted && IsHeuristicHit(pe, slot.issigned, context_.heuristicLevel)) {
            endProcess(slot.pid);
            slot.pending = Pending::No;
        }
        slot.checkedat = QDateTime::currentDateTime();
    }

    // The image that the kernel runs, read through the process: it stays
    // readable when its file was deleted or replaced, and no name that a
    // user can change leads elsewhere.
    File runningImage(std::uint32_t id) const {
        return std::make_shared<platform::ReadOnlyFile>(context_.processes.imageFile(id));
    }

    // The Windows program that Wine runs: the file as the process maps it
    // when it can be read so, else the file at its path; opened only when it
    // is a regular file.
    File program(std::uint32_t id, const std::string& path) const {
        const std::string mapped = context_.processes.mappedFile(id, path);
        auto file = std::make_shared<platform::ReadOnlyFile>(mapped);
        return file->isOpen() ? file : std::make_shared<platform::ReadOnlyFile>(path);
    }

    // The MD5 hex of the file that the slot's process runs, empty when the
    // file cannot be read; nullopt while it is being hashed in the
    // background, and while it cannot be opened for want of descriptors or
    // memory.
    std::optional<std::string> hash(const File& file, const tprocess& slot) const {
        if (context_.hashes) {
            const auto stillRuns = [this](const ImageRunner& runner) {
                return context_.processes.identity(runner.pid) == runner.identity;
            };
            return context_.hashes->md5(file, {static_cast<std::uint32_t>(slot.pid), slot.identity}, stillRuns);
        }
        if (!file->isOpen() && file->transientFailure()) return std::nullopt;
        return common::FileHasher().hash(*file, -1);
    }

    // Hashes the file (md5 gets its MD5 hex), looks the path up in the
    // whitelist and, when it is not there, the MD5 hex in the malware
    // database; a match ends the process and is logged under the path at
    // once. True when it ended the process. A digest that is not ready makes
    // the slot pending instead of a lookup; so does an image that could not
    // be opened for want of descriptors or memory, unless its digest is being
    // taken already (before: the slot's state of the cycle before). That
    // failure is logged once, at the process's first examination.
    bool endListed(tprocess& slot, const std::string& path, const File& file, Pending before, std::string& md5,
                   bool* whitelisted = nullptr) {
        const auto digest = hash(file, slot);
        if (!context_.whitelist) throw std::runtime_error("The whitelist table is closed");
        const bool listedAsSafe = context_.whitelist->locate("filepath", path);
        if (whitelisted) *whitelisted = listedAsSafe;
        md5 = digest.value_or(std::string());
        if (listedAsSafe) return false;
        if (!digest && !file->isOpen() && before != Pending::Digest) {
            if (before == Pending::No)
                context_.log.add("debug", "process " + std::to_string(slot.pid) + ", " + path + ": cannot open its image (" +
                                              std::strerror(file->error()) + "); tried again at the next cycle");
            slot.pending = Pending::Open;
            return false;
        }
        if (!digest) {
            slot.pending = std::max(slot.pending, Pending::Digest);
            return false;
        }
        if (md5.empty()) return false;
        if (!context_.malware) throw std::runtime_error("The malware database is closed");
        const auto record = context_.malware->find(md5);
        if (!record) return false;
        endProcess(slot.pid);
        slot.pending = Pending::No;
        context_.log.add("Malware found", path + " " + md5 + " " + common::DetectionName(*record));
        context_.log.save();
        return true;
    }

    void endProcess(std::int32_t pid) {
        context_.processes.terminate(static_cast<std::uint32_t>(pid));  // a failure is not reported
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
    // However the cycle ends, the background jobs that it did not ask for end with it.
    struct EndCycle {
        ImageHashes* hashes;
        ~EndCycle() {
            if (hashes) hashes->endCycle();
        }
    } end{context.hashes};
    return Cycle(snapshots, context).run();
}

}  // namespace monitor
