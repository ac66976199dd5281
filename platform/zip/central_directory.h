#pragma once
// Finds and reads the central directory: end record (scanned back from the
// end over the comment), ZIP64 end record and locator, and the offset shift
// of an archive appended to a program.
#include <cstdint>
#include <vector>

#include "platform/read_only_file.h"
#include "platform/zip_archive.h"

namespace platform::zip::detail {

struct Directory {
    std::vector<Entry> entries;  // in directory order, offsets made absolute
    // Per entry, the end of the room its local header and data may take: the
    // next member's local header or the start of the central directory; 0
    // when the entry's header is unusable (shared with another entry, or
    // not before the central directory).
    std::vector<std::uint64_t> extentLimits;
    // Per entry, the absolute offset of its central header.
    std::vector<std::uint64_t> centralHeaderOffsets;
};

// Throws ZipError when no readable central directory is found.
Directory readDirectory(const ReadOnlyFile& file);

}  // namespace platform::zip::detail
