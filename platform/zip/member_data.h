#pragma once
// Extraction of one member's content into memory, bounded by its declared
// size and a caller's limit.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/read_only_file.h"
#include "platform/zip_archive.h"

namespace platform::zip::detail {

// extentLimit: the offset the member's local header and data must stay
// below (see Directory::extentLimits). An encrypted member needs a password.
// May throw std::bad_alloc.
std::optional<std::vector<std::uint8_t>> readMemberData(const ReadOnlyFile& file, const Entry& entry,
                                                        std::uint64_t extentLimit, std::uint64_t maxSize,
                                                        const ProgressFn& progress,
                                                        std::optional<std::string_view> password);

}  // namespace platform::zip::detail
