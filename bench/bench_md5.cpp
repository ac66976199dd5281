// MD5 hex of a 50 MiB file against `openssl md5` on the same file.
// Usage: bench_md5 [runs]
#include <QProcess>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/timing.h"
#include "common/md5.h"

namespace {

// Runs `openssl md5 -r path` and returns its output.
std::string opensslMd5(const std::string& path) {
    QProcess process;
    process.start(QStringLiteral("openssl"), {QStringLiteral("md5"), QStringLiteral("-r"), QString::fromStdString(path)});
    // A timeout of -1 waits as long as the process runs, so a 50 MiB hash is never cut short.
    process.waitForFinished(-1);
    return process.readAllStandardOutput().toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for a non-number; std::max keeps at least one run.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string folder = (std::filesystem::temp_directory_path() / "bench-md5-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    const std::string path = folder + "/data.bin";
    {
        // A fixed seed gives the same bytes on every run, and random bytes stop the data from
        // being trivially regular.
        std::mt19937_64 random(1);
        std::string block(1 << 20, '\0');
        std::ofstream file(path, std::ios::binary);
        // Writes whole 1 MiB blocks until at least kMaxHashedFileSize bytes are written; if the
        // limit were not a multiple of 1 MiB, the file would end past it.
        for (std::int64_t written = 0; written < common::kMaxHashedFileSize; written += block.size()) {
            // Each 8-byte step stores one 64-bit value, and 1 << 20 is a multiple of 8, so every
            // block is filled to the end.
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const std::uint64_t value = random();
                std::copy_n(reinterpret_cast<const char*>(&value), 8, block.data() + i);
            }
            file.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }

    std::string ours, theirs;
    const double ourSeconds = bestSeconds(runs, [&] { ours = common::GetFileMD5Hex(path); });
    // This time includes starting the openssl process, as the printout states.
    const double theirSeconds = bestSeconds(runs, [&] { theirs = opensslMd5(path); });
    std::filesystem::remove_all(folder);

    const double megabytes = static_cast<double>(common::kMaxHashedFileSize) / 1e6;
    // Keeps the text before the first space and upper-cases it, so that it can equal the string
    // GetFileMD5Hex returned.
    std::string theirHex = theirs.substr(0, theirs.find(' '));
    std::transform(theirHex.begin(), theirHex.end(), theirHex.begin(), [](unsigned char c) { return std::toupper(c); });
    std::printf("file: %.1f MB in the page cache, best of %d runs\n", megabytes, runs);
    std::printf("GetFileMD5Hex: %8.1f MB/s  %s\n", megabytes / ourSeconds, ours.c_str());
    std::printf("openssl md5:   %8.1f MB/s  %s (process start included)\n", megabytes / theirSeconds, theirHex.c_str());
    // Above 1, GetFileMD5Hex was faster than openssl.
    std::printf("ratio: %.2f (target >= 0.90)%s\n", theirSeconds / ourSeconds,
                ours == theirHex ? "" : "  DIGESTS DIFFER");
    // A digest mismatch fails the run whatever the speed.
    return ours == theirHex ? 0 : 1;
}
