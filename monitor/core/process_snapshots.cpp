/*
 * Lookups and comparisons over tplist slots, matched by process ID and, where one is given, by
 * identity. FindProcess returns the first slot whose ID and identity both match, and
 * IsKnownProcess adds that this slot is not pending.
 */
#include "monitor/core/process_snapshots.h"

#include <algorithm>

namespace monitor {

void EmptyList(tplist& list) {
    std::fill(list.begin(), list.end(), tprocess{});
}

bool IsKnownProcessId(std::int32_t pid, const tplist& list) {
    return std::any_of(list.begin(), list.end(), [pid](const tprocess& slot) { return slot.pid == pid; });
}

const tprocess* FindProcess(std::int32_t pid, const platform::ProcessIdentity& identity, const tplist& list) {
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const tprocess& slot) { return slot.pid == pid && slot.identity == identity; });
    return found == list.end() ? nullptr : &*found;
}

bool IsKnownProcess(std::int32_t pid, const platform::ProcessIdentity& identity, const tplist& list) {
    const tprocess* slot = FindProcess(pid, identity, list);
    return slot && slot->pending == Pending::No;
}

bool SameProcesses(const tplist& a, const tplist& b) {
    // Paths, texts, times, digests and flags other than pending are ignored, and lists of
    // different lengths are unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const tprocess& x, const tprocess& y) {
        return x.pid == y.pid && x.identity == y.identity && x.pending == y.pending;
    });
}

}  // namespace monitor
