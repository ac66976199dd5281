/*
 * Keeps one Snapshot under a mutex: every setter edits it through change(), and take() hands a
 * copy to the reader only when something changed since its last call.
 */
#include "scanner/core/scan_status.h"

namespace scanner {

template <typename Change>
bool ScanStatus::change(const Change& apply) {
    const std::lock_guard lock(mutex_);
    apply(state_);
    // Three sets after a take return true, false, false; the next take clears the mark, so the set
    // after it returns true again.
    const bool first = !changed_;
    changed_ = true;
    return first;
}

bool ScanStatus::setCurrentObject(const std::string& text) {
    return change([&](Snapshot& s) { s.object = text; });
}

bool ScanStatus::setCounts(std::int32_t scanned, std::int32_t found) {
    return change([&](Snapshot& s) {
        s.scanned = scanned;
        s.found = found;
    });
}

bool ScanStatus::setFileProgress(int percent) {
    return change([&](Snapshot& s) { s.fileProgress = percent; });
}

bool ScanStatus::setArchiveProgress(int percent) {
    return change([&](Snapshot& s) { s.archiveProgress = percent; });
}

std::optional<ScanStatus::Snapshot> ScanStatus::take() {
    const std::lock_guard lock(mutex_);
    if (!changed_) return std::nullopt;
    changed_ = false;
    return state_;
}

}  // namespace scanner
