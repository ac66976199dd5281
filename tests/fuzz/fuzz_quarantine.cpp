// Quarantine archive reader: any file opens (one that is no archive is
// replaced by an empty one) and lists its entries. Nothing is restored: the
// names would be paths anywhere.
#include <cstdint>

#include "platform/zip_archive.h"
#include "scanner/core/quarantine_archive.h"
#include "tests/fuzz/input_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::WriteInput("quarantine.zip", data, size);
    try {
        const scanner::QuarantineArchive archive(path, "password");
        for (const auto& entry : archive.entries()) scanner::IsRestorableName(entry.name);
    } catch (const platform::zip::ZipError&) {
    }
    return 0;
}
