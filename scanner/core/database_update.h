#pragma once
// The database update's rules without a window: the package request, the
// guarded unpacking of the package, the update file and its records.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace common {
class MalwareDatabase;
}

namespace scanner {

inline constexpr const char* kUpdatePackageName = "dbupdate.zip";
// Bounds far above any real package: the download, and all its members unpacked.
inline constexpr std::int64_t kUpdatePackageLimit = 64 << 20;
inline constexpr std::int64_t kUnpackedPackageLimit = 256 << 20;

// "https://" + host + "/norvask6/dbupdate.php?dbversion=" + the version,
// percent-encoded so that the server receives it exactly as stored.
std::string DatabaseUpdateUrl(const std::string& host, const std::string& version);

// The folder into which one run unpacks its package and from which it takes
// its update file: made new, private (mode 0700) and under a name of its own
// beside the package ("dbupdate.XXXXXX"), and removed with its content when
// the run is done. So a run takes only what it unpacked itself, and nothing
// that an earlier run (this user's or another's) left stands in its way.
class UnpackFolder {
public:
    // parent ends with "/".
    explicit UnpackFolder(const std::string& parent);
    ~UnpackFolder();
    UnpackFolder(const UnpackFolder&) = delete;
    UnpackFolder& operator=(const UnpackFolder&) = delete;

    // Ends with "/"; empty when the folder could not be made.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct UnpackResult {
    int written = 0;      // files written whole
    std::string failure;  // the first member that could not be written, and why; empty when none
};

// Extracts every member of the package into folder (ending with "/"),
// creating the member's subfolders. A member is passed over when its name is
// absolute or climbs with "..", when it is a link, when it would be written
// through a link or over anything but a plain file, when it would take the
// members unpacked beyond unpackedLimit bytes, or when it fails to decrypt
// or inflate; at most as many members as the archive check examines are
// unpacked. A member that cannot be written whole (a full disk) is removed
// and ends the unpacking with failure set. A package that cannot be opened
// unpacks nothing. Never throws.
UnpackResult UnpackUpdatePackage(const std::string& packagePath, const std::string& password,
                                 const std::string& folder, std::uint64_t unpackedLimit = kUnpackedPackageLimit);

// The first plain file of the folder, in the listing's order, whose name
// matches "update.*.dat"; empty when there is none.
std::string FindUpdateFile(const std::string& folder);

// The file's lines as UTF-8: a Unicode byte-order mark chooses the encoding,
// else the system's 8-bit code page; lines end with CR LF, LF or CR. No lines
// for an empty or unreadable file. At most maxBytes of the file are read.
std::vector<std::string> ReadTextLines(const std::string& path,
                                       std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// The percentage shown before record line i of n lines: the integer part of
// i / n * 100.
int UpdateProgressPercent(std::size_t i, std::size_t n);

struct UpdateCounts {
    int added = 0;
    int removed = 0;
};

// Applies record lines 1 to n-1 in order, each stored on its own. Before each
// line progress(percent) is called; after each stored addition or change,
// stored(). Both may run waiting events.
UpdateCounts ApplyUpdateLines(common::MalwareDatabase& database, const std::vector<std::string>& lines,
                              const std::function<void(int percent)>& progress,
                              const std::function<void()>& stored);

// The database update's one write of the malware database file: applies the
// record lines (ApplyUpdateLines) and then, when not empty, the new version
// to a new file built beside it, and renames that into place. Readers go on
// reading the whole old file until they reopen. A run that ends early (a
// failure, or an interruption thrown by progress or stored) still puts the
// records applied so far in place where it can, as each is stored on its
// own, and then throws what ended it, not what the early end caused next; a
// killed run leaves the file as it was. Throws std::runtime_error naming the
// cause when the replacement fails (another one runs, no room for the copy,
// the commit fails).
UpdateCounts ApplyUpdateFile(const std::string& databaseFile, const std::string& password,
                             const std::vector<std::string>& lines, const std::string& newVersion,
                             const std::function<void(int percent)>& progress, const std::function<void()>& stored);

}  // namespace scanner
