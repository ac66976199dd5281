// Quarantine archive figures: deleting and restoring many entries in one
// batch (one rewrite of the archive), and the peak memory of restoring an
// entry whose header declares far more content than it holds.
// Usage: bench_quarantine [entries, at most 65,535]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/zip_archive.h"
#include "scanner/core/quarantine_archive.h"

namespace {

namespace fs = std::filesystem;
namespace zip = platform::zip;

// One password for every archive that fill writes and for each QuarantineArchive that opens one.
const std::string kPassword = "harbortide";

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ru_maxrss is in kilobytes on Linux and only ever rises, so the figures before and after the
// hostile restore bound what that restore added.
long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// An archive of count small encrypted entries named under folder.
std::vector<std::string> fill(const std::string& archive, const fs::path& folder, int count) {
    // Each member holds 64 bytes equal to i cut to 8 bits, so entry 300 holds the byte 44. All
    // members are written in a single updateArchive call, and the names come back in the same
    // order.
    std::vector<zip::NewMember> members;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back((folder / ("f" + std::to_string(i) + ".bin")).string());
        members.push_back({names.back(), std::vector<std::uint8_t>(64, static_cast<std::uint8_t>(i)), 0x5A8C6B21,
                           0x81A40020, scanner::UnicodeNameField(names.back())});
    }
    // Starts from an empty archive, so the second fill does not add to what the first left.
    zip::createEmptyArchive(archive);
    zip::updateArchive(archive, {}, members, {kPassword, 1});
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    // 65,535 entries unless a count is given.
    const int count = argc > 1 ? std::atoi(argv[1]) : 65535;
    // The process ID keeps concurrent runs in separate folders.
    const fs::path root = fs::temp_directory_path() / ("bench-quarantine-" + std::to_string(::getpid()));
    fs::create_directories(root);
    const std::string archivePath = (root / "quarantine.zip").string();

    auto names = fill(archivePath, root / "restored", count);
    {
        scanner::QuarantineArchive archive(archivePath, kPassword);
        const auto start = std::chrono::steady_clock::now();
        // Every name is removed in one call; only the results equal to Removed are counted, so the
        // printed count can be lower than the number of entries.
        const auto results = archive.remove(names);
        const auto removed = static_cast<std::size_t>(
            std::ranges::count(results, scanner::QuarantineArchive::RemoveResult::Removed));
        const double took = seconds(start);
        std::printf("delete %zu of %d entries in one batch: %.2f s (%.0f entries/s)\n", removed, count, took,
                    static_cast<double>(removed) / took);
    }
    // Refills the archive, which the delete batch emptied; the restore writes the files back under
    // root/restored.
    names = fill(archivePath, root / "restored", count);
    {
        scanner::QuarantineArchive archive(archivePath, kPassword);
        const auto start = std::chrono::steady_clock::now();
        const auto results = archive.restore(names);
        const double took = seconds(start);
        std::printf("restore %zu entries in one batch: %.2f s (%.0f entries/s)\n", results.size(), took,
                    static_cast<double>(results.size()) / took);
    }

    // One 13-byte entry declaring 0xFFFFFFFE bytes: the restore's memory follows its real content.
    fs::remove_all(root / "restored");
    const std::string hostile = (root / "hostile.bin").string();
    zip::createEmptyArchive(archivePath);
    zip::updateArchive(archivePath, {}, {{hostile, std::vector<std::uint8_t>(13, 'x'), 0x5A8C6B21, 0x81A40020,
                                          scanner::UnicodeNameField(hostile)}},
                       {kPassword, 1});
    std::string bytes;
    {
        // Reads the whole archive into memory one byte at a time, so the header can be patched.
        std::FILE* in = std::fopen(archivePath.c_str(), "rb");
        for (int c; (c = std::fgetc(in)) != EOF;) bytes += static_cast<char>(c);
        std::fclose(in);
    }
    // Patch the central header's uncompressed size (offset 24 of the header).
    const auto central = bytes.rfind("PK\x01\x02");
    // The size field is little-endian, so the bytes FE FF FF FF give 0xFFFFFFFE.
    for (int i = 0; i < 4; ++i) bytes[central + 24 + static_cast<std::size_t>(i)] = static_cast<char>(i == 0 ? 0xFE : 0xFF);
    {
        std::FILE* out = std::fopen(archivePath.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    // If the restore reserved memory by the declared size, the peak after it would rise by about 4
    // GiB over this value.
    const long before = peakKilobytes();
    scanner::QuarantineArchive archive(archivePath, kPassword);
    // One name in, one result out: result[0] is the hostile entry's.
    const auto result = archive.restore({hostile});
    std::printf("restore of a 13-byte entry declaring 0xFFFFFFFE bytes: %s, peak memory %ld KiB before, %ld KiB after\n",
                result[0] == scanner::QuarantineArchive::RestoreResult::Restored ? "restored" : "failed", before,
                peakKilobytes());
    fs::remove_all(root);
    return 0;
}
