// Monitor log reader: any file loads, and its entries come back unchanged
// once saved and loaded again.
#include <cstdint>
#include <stdexcept>

#include "monitor/core/monitor_log.h"
#include "tests/fuzz/input_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::WriteInput("ostrivelgui.log", data, size);
    const monitor::MonitorLog log(path);
    try {
        log.save();
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (monitor::MonitorLog(path).entries() != log.entries()) fuzzing::Fail("entries changed by a save");
    return 0;
}
