// Shortcut resolving: the input as a shell link (.lnk), as a desktop entry,
// and as an Exec value.
#include <cstdint>
#include <string_view>

#include "platform/shortcuts.h"
#include "tests/fuzz/input_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::shellLinkTarget(fuzzing::WriteInput("input.lnk", data, size));
    platform::desktopEntryProgram(fuzzing::WriteInput("input.desktop", data, size));
    platform::splitExecValue(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
