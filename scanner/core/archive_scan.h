#pragma once
// The members of a ZIP archive (also one appended to a program), each
// extracted into memory and checked under the archive's own path.
#include <cstdint>
#include <string>

namespace scanner {

class ObjectChecker;
class RunControl;
class ScanSink;

// Files, and members, strictly below this size are examined.
inline constexpr std::int64_t kArchiveSizeLimit = 15'728'640;
// Members examined per archive at most; those passed over for size count too.
inline constexpr int kMaxArchiveMembers = 1001;

// The lower-cased path contains ".zip" or ".exe" and the file is below the
// archive size limit.
bool GoesToArchiveStep(const std::string& path);

// Checks each member below the size limit, in directory order, with
// CheckFile(path, member MD5 hex). Directory entries are skipped without
// counting; a member that fails to extract (encrypted, damaged, cancelled) is
// passed over. Held between two members while the run is paused; ends after
// the current member once it is stopped. Never fails outward.
void ScanArchive(const std::string& path, ObjectChecker& checker, ScanSink& sink, RunControl& control);

}  // namespace scanner
