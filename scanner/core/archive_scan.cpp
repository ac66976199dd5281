#include "scanner/core/archive_scan.h"

#include <algorithm>
#include <exception>

#include "common/md5.h"
#include "platform/text_util.h"
#include "platform/zip_archive.h"
#include "scanner/core/object_checker.h"
#include "scanner/core/run_control.h"
#include "scanner/core/scan_sink.h"

namespace scanner {
namespace {

// Forwards a bar position only when it changes.
class ProgressBar {
public:
    ProgressBar(ScanSink& sink, void (ScanSink::*set)(int)) : sink_(sink), set_(set) {}
    void show(int percent) {
        if (percent == last_) return;
        last_ = percent;
        (sink_.*set_)(percent);
    }

private:
    ScanSink& sink_;
    void (ScanSink::*set_)(int);
    int last_ = -1;
};

}  // namespace

bool GoesToArchiveStep(const std::string& path) {
    const std::string lowered = platform::text::lowerAscii(path);
    if (lowered.find(".zip") == std::string::npos && lowered.find(".exe") == std::string::npos) return false;
    return common::GetFileSize64(path) < kArchiveSizeLimit;
}

void ScanArchive(const std::string& path, ObjectChecker& checker, ScanSink& sink, RunControl& control) {
    try {
        const platform::zip::Reader reader(path);
        const auto& entries = reader.entries();
        const auto members = std::count_if(entries.begin(), entries.end(),
                                           [](const auto& entry) { return !entry.isDirectory(); });
        const auto toExamine = std::min<std::ptrdiff_t>(members, kMaxArchiveMembers);

        ProgressBar fileBar(sink, &ScanSink::setFileProgress);
        ProgressBar archiveBar(sink, &ScanSink::setArchiveProgress);
        const platform::zip::ProgressFn progress = [&](int percent) {
            fileBar.show(percent);
            return control.stopping();
        };

        int n = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& entry = entries[i];
            if (entry.isDirectory()) continue;
            if (n > 0) {
                if (n >= kMaxArchiveMembers) break;
                control.holdWhilePaused();
                if (control.stopping()) break;
            }
            ++n;
            // The real content decides, not the declared size: held in memory for this
            // member only; content past the limit or a failed extraction passes it over.
            if (const auto content = reader.extract(i, kArchiveSizeLimit - 1, progress))
                checker.CheckMember(path, common::MD5Hex(*content));
            archiveBar.show(static_cast<int>(n * 100 / toExamine));
        }
    } catch (const std::exception&) {
        // No archive, or its listing cannot be read: nothing to examine.
    }
}

}  // namespace scanner
