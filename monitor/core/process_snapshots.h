#pragma once
// Process snapshots: one slot per position of the process list. The lists
// grow with the process list (slot i belongs to position i), so every
// position has a slot however many processes run.
#include <QDateTime>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace monitor {

// Why a process that was examined is looked at again by the next cycle.
enum class Pending : std::uint8_t {
    No,
    Digest,  // the digest of its image is being taken in the background
    Open,    // its image could not be opened for now (out of descriptors)
};

struct tprocess {
    std::int32_t pid = 0;
    platform::ProcessIdentity identity;  // start time and image file of the process examined
    std::string path;         // image path as stored; lowered A-Z it is the whitelist key
    std::string description;  // FileDescription of the working path, else that path
    std::string publisher;    // signer's display name, else the "no signer" text
    QDateTime checkedat;      // end of the examination; invalid in an empty slot
    std::string md5;          // MD5 hex of the working path, empty when it could not be hashed
    bool whitelisted = false;
    bool issigned = false;
    Pending pending = Pending::No;
};

using tplist = std::vector<tprocess>;

// Every slot made empty (ID 0, empty strings, no time, flags false).
void EmptyList(tplist& list);
// True when any slot holds the ID; an empty slot's ID 0 counts.
bool IsKnownProcessId(std::int32_t pid, const tplist& list);
// True when a slot holds the ID with that identity and is not pending: the
// process examined there still runs the image that was examined.
bool IsKnownProcess(std::int32_t pid, const platform::ProcessIdentity& identity, const tplist& list);
// The first slot that holds the ID with that identity, null when none does.
const tprocess* FindProcess(std::int32_t pid, const platform::ProcessIdentity& identity, const tplist& list);
// True when both lists have as many slots and slot i holds the same ID,
// identity and pending flag in both.
bool SameProcesses(const tplist& a, const tplist& b);

// The window's two lists: plist, written by the cycles, and oldplist, the
// snapshot that tells a cycle which processes it has seen.
struct ProcessSnapshots {
    tplist plist;
    tplist oldplist;
    void clear() {
        EmptyList(oldplist);
        EmptyList(plist);
    }
};

}  // namespace monitor
