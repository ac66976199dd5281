// ZIP module figures: listing a large archive, plain and with its last
// 64 KiB full of end records naming other directory starts; writing and
// reading back encrypted members.
// Usage: bench_zip [members, at most 65,535]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/timing.h"
#include "platform/zip_archive.h"

namespace {

namespace zip = platform::zip;
namespace fs = std::filesystem;
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// The archive with a 64 KiB comment made of end records, each naming the
// start of one more central header of the real directory as its own.
std::string floodedWithEndRecords(const std::string& archive) {
    // The archive just written is taken to have no comment, so its end record is exactly the last
    // 22 bytes.
    const std::size_t end = archive.size() - 22;
    const auto field32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<std::uint8_t>(archive[at]) |
                                          static_cast<std::uint8_t>(archive[at + 1]) << 8 |
                                          static_cast<std::uint8_t>(archive[at + 2]) << 16 |
                                          static_cast<std::uint32_t>(static_cast<std::uint8_t>(archive[at + 3])) << 24);
    };
    // Bytes 16 to 19 of the end record hold the offset at which the central directory starts.
    const std::uint32_t directoryStart = field32(end + 16);
    std::vector<std::uint32_t> headers;
    // Every central header signature between the directory start and the end record is a header
    // start that a fake record can name.
    for (std::size_t at = directoryStart; at < end; ++at)
        if (archive.compare(at, 4, "PK\x01\x02") == 0) headers.push_back(static_cast<std::uint32_t>(at));
    std::string comment;
    // Each fake record takes 22 bytes and the loop stops before the comment would pass 65,535
    // bytes: after 2,978 records the comment is 65,516 bytes, and one more would reach 65,538.
    for (std::size_t i = 1; comment.size() + 22 <= 0xFFFF; ++i) {
        const std::uint32_t start = headers[i % headers.size()];
        // The end-of-central-directory signature, then two disk numbers of 0 in one 32-bit write,
        // then one entry on this disk and one in total.
        put32(comment, 0x06054b50);
        put32(comment, 0);
        put16(comment, 1);
        put16(comment, 1);
        // Directory size and start are chosen so that the record claims a directory running from
        // that header up to the real end record.
        put32(comment, static_cast<std::uint32_t>(end - start));
        put32(comment, start);
        put16(comment, 0);
    }
    // The first 20 bytes of the real end record are kept; its comment length is rewritten to cover
    // the records that follow.
    std::string flooded = archive.substr(0, end + 20);
    put16(flooded, static_cast<std::uint32_t>(comment.size()));
    return flooded + comment;
}

}  // namespace

int main(int argc, char** argv) {
    // The count is clamped to 1 to 65,535, the range of the end record's 16-bit entry counts.
    const int members = std::clamp(argc > 1 ? std::atoi(argv[1]) : 20'000, 1, 65'535);
    // The process id keeps the folders of two concurrent runs apart.
    const fs::path folder = fs::temp_directory_path() / ("bench-zip-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path plain = folder / "plain.zip";
    const fs::path flooded = folder / "flooded.zip";
    const fs::path secret = folder / "secret.zip";

    // A fixed seed makes the random bytes, and so the compressed sizes, the same on every run.
    std::mt19937 random(1);
    std::vector<zip::NewMember> small;
    for (int i = 0; i < members; ++i)
        small.push_back({"dir/member" + std::to_string(i) + ".txt", std::vector<std::uint8_t>(100, 'a'), 0, 0, {}});
    zip::updateArchive(plain.string(), {}, small, {});
    std::ofstream(flooded, std::ios::binary) << floodedWithEndRecords(readAll(plain));

    // The listing aborts on an empty result so that a failed read is never timed as a fast one.
    const auto list = [](const fs::path& path) {
        return [path] {
            if (zip::Reader(path.string()).entries().empty()) std::abort();
        };
    };
    std::printf("listing %d members: %.1f ms plain, %.1f ms with 64 KiB of end records\n", members,
                1000 * bestSeconds(5, list(plain)), 1000 * bestSeconds(5, list(flooded)));

    std::vector<zip::NewMember> large;
    for (int i = 0; i < 64; ++i) {
        // Each member is 1 MiB; within every 251 bytes, 200 repeat the values 0 to 6 and 51 are
        // random, so k = 250 draws a random byte while k = 251 gives 251 % 7 = 6.
        std::vector<std::uint8_t> content(1 << 20);
        for (std::size_t k = 0; k < content.size(); ++k)
            content[k] = static_cast<std::uint8_t>(k % 251 < 200 ? k % 7 : random());
        large.push_back({"big" + std::to_string(i), std::move(content), 0, 0, {}});
    }
    const double write = bestSeconds(3, [&] {
        // The archive is removed first so that every timed run builds it anew instead of updating
        // the last one.
        fs::remove(secret);
        zip::updateArchive(secret.string(), {}, large, {"harbortide", 1});
    });
    // The reader is opened once, outside the timing, so only the extraction of members is
    // measured.
    const zip::Reader reader(secret.string());
    const double read = bestSeconds(3, [&] {
        for (std::size_t i = 0; i < reader.entries().size(); ++i)
            if (!reader.extract(i, 1 << 21, {}, "harbortide")) std::abort();
    });
    // The figures divide 64 MiB by the best times of three runs.
    std::printf("64 MiB in 64 encrypted members, level 1: written in %.2f s (%.0f MiB/s), read in %.2f s (%.0f MiB/s)\n",
                write, 64 / write, read, 64 / read);
    fs::remove_all(folder);
    return 0;
}
