#pragma once
// Member names as UTF-8. In order of preference: the Unicode Path extra field
// (when its CRC matches the stored name), the UTF-8 flag, valid UTF-8 from a
// host that is not DOS or Windows (Info-ZIP on Unix stores its locale's
// bytes unflagged), and code page 437 otherwise.
#include <cstdint>
#include <string>

#include "platform/zip/records.h"

namespace platform::zip::detail {

std::string decodeEntryName(Bytes raw, std::uint16_t flags, std::uint8_t madeByHost, Bytes extra);

}  // namespace platform::zip::detail
