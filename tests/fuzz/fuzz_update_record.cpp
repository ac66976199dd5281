// The update-record splitter: five fields up to commas, the rest the sig.
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "common/update_records.h"
#include "tests/fuzz/input_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const common::UpdateRecord record = common::SplitUpdateLine(line);
    const std::string joined =
        record.op + "," + record.mtype + "," + record.pform + "," + record.name + "," + record.version + "," + record.sig;
    // With five commas present nothing is lost or added.
    if (std::count(line.begin(), line.end(), ',') >= 5 && joined != line) fuzzing::Fail("fields do not rebuild the line");
    if (record.op.find(',') != std::string::npos || record.version.find(',') != std::string::npos)
        fuzzing::Fail("a comma inside one of the first five fields");
    return 0;
}
