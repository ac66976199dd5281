// INI reader: sections, keys and the integer forms of any file; a value
// written to it reads back unchanged.
#include <cstdint>
#include <stdexcept>

#include "platform/ini_file.h"
#include "tests/fuzz/input_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::IniFile ini(fuzzing::WriteInput("input.ini", data, size));
    for (const std::string& section : ini.sections()) {
        for (const auto& [key, value] : ini.readSection(section)) {
            if (value.size() > 4 * platform::IniFile::kMaxValueLength) fuzzing::Fail("value past the length limit");
            ini.readInteger(section, key, 0);
            ini.readInt64(section, key, 0);
        }
    }
    try {
        ini.writeString("main", "fuzz", "written value");
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (ini.readString("main", "fuzz", "") != "written value") fuzzing::Fail("a written value does not read back");
    return 0;
}
