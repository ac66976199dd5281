// Registry store: the machine hive file read for every key it names; a value
// written to it reads back unchanged.
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "platform/registry.h"
#include "tests/fuzz/input_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace registry = platform::registry;
    constexpr auto kHive = registry::Hive::LocalMachine;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The returned path is not needed: the registry layer reads its hives from the sandbox folder
    // that the work folder is registered as.
    fuzzing::WriteInput("registry/HKEY_LOCAL_MACHINE.reg", data, size);
    // The keys the file names: "[HKEY_LOCAL_MACHINE\<key>]" lines.
    constexpr std::string_view kPrefix = "[HKEY_LOCAL_MACHINE\\";
    int keys = 0;
    // At most 16 keys per input; each search resumes one byte past the last match.
    for (std::size_t at = text.find(kPrefix); at != std::string_view::npos && keys < 16;
         at = text.find(kPrefix, at + 1), ++keys) {
        const std::size_t start = at + kPrefix.size();
        const std::size_t end = text.find_first_of("]\r\n", start);
        // With no closing bracket or line end the key runs to the input's end, since substr with
        // npos takes the rest: "[HKEY_LOCAL_MACHINE\Soft" gives "Soft".
        const std::string key(text.substr(start, end == std::string_view::npos ? end : end - start));
        registry::keyExists(kHive, key);
        for (const std::string& name : registry::valueNames(kHive, key)) registry::readValue(kHive, key, name);
    }
    registry::pendingFileRenameOperations();
    // A quote and a trailing backslash in the text test that the writer escapes them and the
    // reader restores them.
    const registry::Value written{registry::ValueType::String, "written \"value\"\\", 0};
    try {
        registry::writeValue(kHive, "Software\\Fuzz", "Value", written);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const auto read = registry::readValue(kHive, "Software\\Fuzz", "Value");
    if (!read || read->type != written.type || read->text != written.text) fuzzing::Fail("a written value does not read back");
    return 0;
}
