#pragma once
// Finds and reads the central directories: every end record in the last
// 64 KiB (the comment may be cut short), its ZIP64 end record and locator,
// and the offset shift of an archive appended to a program. Reads as
// tolerantly as common extractors do, so that what they extract is listed:
// the entry count is not trusted, a bad entry is left out rather than the
// archive refused, and the entries of every directory found are listed.
#include <cstdint>
#include <vector>

#include "platform/read_only_file.h"
#include "platform/zip_archive.h"

namespace platform::zip::detail {

struct Directory {
    std::vector<Entry> entries;  // in directory order, offsets made absolute
    // Per entry, the end of the room its local header and data may take: the
    // start of its central directory; 0 when its header is not before it.
    std::vector<std::uint64_t> extentLimits;
    // Per entry, the absolute offset of its central header.
    std::vector<std::uint64_t> centralHeaderOffsets;
    // An entry was left out, the count disagrees, or more than one directory
    // was found: not an archive to rewrite.
    bool damaged = false;
};

// Throws ZipError when no central directory is found.
Directory readDirectory(const ReadOnlyFile& file);

}  // namespace platform::zip::detail
