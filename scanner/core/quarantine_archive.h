#pragma once
// The quarantine archive: a ZIP file whose entries are classic-PKZIP
// encrypted, Deflate level 1, named by the file's full path ("/" separators)
// and carrying that name in UTF-16 in an extra field 0x554E. Names are the
// file system's bytes: a byte that is no part of valid UTF-8 is kept in the
// field as the lone surrogate U+DC00 + byte, so every name reads back
// exactly. The object holds the advisory lock "<archive>.lock" for its life;
// without that lock (another process of ours holds it) the archive is open
// for reading only: only listing works; storing, restoring and deleting
// entries throw.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "scanner/core/no_follow_files.h"

namespace platform {
class FileLock;
}

namespace scanner {

struct QuarantineEntry {
    std::string name;
    std::uint32_t dosDateTime = 0;
};

// Files of this size or more do not fit an archive without ZIP64 records.
inline constexpr std::uint64_t kQuarantineSizeLimit = 0xFFFFFFFFu;

// The 0x554E extra field (header and data) for a name.
std::vector<std::uint8_t> UnicodeNameField(const std::string& name);
// Whether restoring may write to the entry's name: an absolute path of a
// file without "." or ".." parts and without NUL.
bool IsRestorableName(const std::string& name);

class QuarantineArchive {
public:
    enum class MoveResult { Moved, NotRemoved, Failed };
    // Kept: a file stands at the entry's name and may not be replaced.
    // NotRemoved: the file was written back, but the entry stays (the
    // archive could not be rewritten).
    enum class RestoreResult { Restored, Missing, Refused, Failed, Kept, NotRemoved };
    // Failed: the entry stays (the archive could not be rewritten).
    enum class RemoveResult { Removed, Missing, Failed };

    // Events of the archive operations, all on the caller's thread.
    std::function<void(const std::string& name)> onStoreFile;  // a file is being taken in
    std::function<void(double percent)> onProgress;
    // An operation stopped at this file; nothing after it happened.
    std::function<void(const std::string& file, const std::string& error)> onFailure;

    // Start-up: takes the lock; with it, a missing archive is created, and a
    // file that was read and found to be no valid archive is renamed aside
    // (keptAside()) and replaced by a new empty archive. A file that cannot
    // be opened is left as it is: throws platform::zip::ZipError, as when
    // the archive cannot be created.
    QuarantineArchive(std::string path, std::string password);
    ~QuarantineArchive();
    QuarantineArchive(const QuarantineArchive&) = delete;
    QuarantineArchive& operator=(const QuarantineArchive&) = delete;

    const std::string& path() const { return path_; }
    bool writable() const;
    // Where the start-up put an invalid archive aside; empty when it did not.
    const std::string& keptAside() const { return keptAside_; }

    // The file entries in archive order, named by their 0x554E field when it
    // is sound, else by the header's name. Empty when the file is unreadable.
    std::vector<QuarantineEntry> entries() const;

    // Takes the opened finding in under its real path (replacing an entry of
    // that name), then deletes it on disk. Failed: nothing was stored.
    MoveResult move(FindingFile& file);
    // Writes each entry back to its name (folders created, the stored mode
    // without setuid and setgid and the last-write time set, flushed), then
    // deletes the restored entries in one rewrite of the archive; when that
    // fails they stay and are NotRemoved. A file that stands at a name is
    // replaced only when the name is in replaceable, else it is kept, and so
    // is the entry, as after a failed extraction.
    std::vector<RestoreResult> restore(const std::vector<std::string>& names,
                                       const std::set<std::string>& replaceable = {});
    // The reason of the last failure reported to onFailure.
    const std::string& lastFailure() const { return lastFailure_; }
    // Deletes the entries of these names in one rewrite; a result per name.
    std::vector<RemoveResult> remove(const std::vector<std::string>& names);

private:
    void requireWritable() const;
    void keepAside();
    // Deletes the entries with these header names; false after a failure.
    bool removeStored(const std::vector<std::string>& headerNames);
    void failed(const std::string& file, const std::string& error) const;
    std::function<bool(int percent)> progress() const;

    std::string path_;
    std::string password_;
    std::unique_ptr<platform::FileLock> lock_;
    std::string keptAside_;
    mutable std::string lastFailure_;
};

}  // namespace scanner
