#pragma once
// The quarantine archive: a ZIP file whose entries are classic-PKZIP
// encrypted, Deflate level 1, named by the file's full path ("/" separators)
// and carrying that name in UTF-16 in an extra field 0x554E. The object holds
// the advisory lock "<archive>.lock" for its life; without that lock (another
// process of ours holds it) the archive is open for reading only: only
// listing works; storing, restoring and deleting entries throw.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class FileLock;
}

namespace scanner {

struct QuarantineEntry {
    std::string name;
    std::uint32_t dosDateTime = 0;
};

// The 0x554E extra field (header and data) for a name.
std::vector<std::uint8_t> UnicodeNameField(const std::string& name);
// Whether restoring may write to the entry's name: an absolute path without
// empty, "." or ".." parts, backslashes, NUL or other control characters.
bool IsRestorableName(const std::string& name);

class QuarantineArchive {
public:
    enum class RestoreResult { Restored, Missing, Refused, Failed };

    // Events of the archive operations, all on the caller's thread.
    std::function<void(const std::string& name)> onStoreFile;  // a file is being taken in
    std::function<void(double percent)> onProgress;
    // An operation stopped at this file; nothing after it happened.
    std::function<void(const std::string& file, const std::string& error)> onFailure;

    // Start-up: takes the lock; with it, a file that is no valid archive (a
    // missing one too) is replaced by a new empty archive. Throws
    // platform::zip::ZipError when the archive cannot be created.
    QuarantineArchive(std::string path, std::string password);
    ~QuarantineArchive();
    QuarantineArchive(const QuarantineArchive&) = delete;
    QuarantineArchive& operator=(const QuarantineArchive&) = delete;

    const std::string& path() const { return path_; }
    bool writable() const;

    // The file entries in archive order, named by their 0x554E field when it
    // is sound, else by the header's name. Empty when the file is unreadable.
    std::vector<QuarantineEntry> entries() const;

    // Takes the file in under its full path (replacing an entry of that
    // name), then deletes it on disk. A path that is no file is passed over.
    void move(const std::string& path);
    // Writes the entry back to its name: folders created, an existing file
    // replaced, the stored mode and last-write time set, flushed; then the
    // entry is deleted from the archive. A failed extraction keeps the entry.
    RestoreResult restore(const std::string& name);
    // Deletes the entry; false when the archive has none of that name.
    bool remove(const std::string& name);

private:
    void requireWritable() const;
    // Deletes the entries with these header names; false after a failure.
    bool removeStored(const std::vector<std::string>& headerNames, const std::string& name);
    void failed(const std::string& file, const std::string& error) const;
    std::function<bool(int percent)> progress() const;

    std::string path_;
    std::string password_;
    std::unique_ptr<platform::FileLock> lock_;
};

}  // namespace scanner
