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

struct EncodedName {
    std::string bytes;
    bool utf8 = false;  // the UTF-8 flag is to be set
};

// A UTF-8 name in code page 437 when every character has a place there,
// else unchanged and flagged as UTF-8.
EncodedName encodeEntryName(const std::string& utf8Name);

}  // namespace platform::zip::detail
