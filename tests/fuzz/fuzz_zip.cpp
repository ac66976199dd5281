// ZIP reader: validity test, listing, and every member's data, with and
// without a password.
#include <cstdint>

#include "platform/zip_archive.h"
#include "tests/fuzz/input_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::WriteInput("input.zip", data, size);
    const bool valid = platform::zip::isValidArchive(path);
    try {
        const platform::zip::Reader reader(path);
        // Opening has to agree with isValidArchive: a reader on an archive judged invalid is a
        // failure.
        if (!valid) fuzzing::Fail("a reader opened an archive that is not valid");
        constexpr std::uint64_t kMaxSize = 1 << 20;
        const auto& entries = reader.entries();
        // At most 64 members, each bounded to 1 MiB of content.
        for (std::size_t i = 0; i < entries.size() && i < 64; ++i) {
            const auto content = reader.extract(i, kMaxSize);
            if (content && content->size() > kMaxSize) fuzzing::Fail("member content past the size bound");
            // Encrypted members are also tried with a password; that result is not checked.
            if (entries[i].encrypted()) reader.extract(i, kMaxSize, {}, "password");
        }
    } catch (const platform::zip::ZipError&) {
    }
    return 0;
}
