// PE reader: the valid-PE test, headers, sections, version resource and
// certificate table, and both forms of the heuristic score.
#include <cstdint>

#include "common/heuristic.h"
#include "platform/pe_image.h"
#include "tests/fuzz/input_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::WriteInput("input.exe", data, size);
    namespace pe = platform::pe;
    pe::isValidPe(path);
    pe::embeddedSignature(path);
    const pe::Image image(path);
    image.brokenFormat();
    image.isDotNet();
    image.byteAt(image.addressOfEntryPoint());
    try {
        image.versionInfo();
    } catch (const pe::PeFormatError&) {
    }
    common::GetHeuristicScore(image);
    common::GetHeuristicScore(image, common::HeuristicOptions::monitor(false));
    return 0;
}
