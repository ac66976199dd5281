// MD5 hex of a 50 MiB file against `openssl md5` on the same file.
// Usage: bench_md5 [runs]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/md5.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs `openssl md5 -r path` and returns its output.
std::string opensslMd5(const std::string& path) {
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string arg0 = "openssl", arg1 = "md5", arg2 = "-r", arg3 = path;
    char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    if (spawned != 0) return {};
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

template <typename Run>
double bestSeconds(int runs, Run run) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, seconds(Clock::now() - start));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string folder = (std::filesystem::temp_directory_path() / "bench-md5-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    const std::string path = folder + "/data.bin";
    {
        std::mt19937_64 random(1);
        std::string block(1 << 20, '\0');
        std::ofstream file(path, std::ios::binary);
        for (std::int64_t written = 0; written < common::kMaxHashedFileSize; written += block.size()) {
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const std::uint64_t value = random();
                std::copy_n(reinterpret_cast<const char*>(&value), 8, block.data() + i);
            }
            file.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }

    std::string ours, theirs;
    const double ourSeconds = bestSeconds(runs, [&] { ours = common::GetFileMD5Hex(path); });
    const double theirSeconds = bestSeconds(runs, [&] { theirs = opensslMd5(path); });
    std::filesystem::remove_all(folder);

    const double megabytes = static_cast<double>(common::kMaxHashedFileSize) / 1e6;
    std::string theirHex = theirs.substr(0, theirs.find(' '));
    std::transform(theirHex.begin(), theirHex.end(), theirHex.begin(), [](unsigned char c) { return std::toupper(c); });
    std::printf("file: %.1f MB in the page cache, best of %d runs\n", megabytes, runs);
    std::printf("GetFileMD5Hex: %8.1f MB/s  %s\n", megabytes / ourSeconds, ours.c_str());
    std::printf("openssl md5:   %8.1f MB/s  %s (process start included)\n", megabytes / theirSeconds, theirHex.c_str());
    std::printf("ratio: %.2f (target >= 0.90)%s\n", theirSeconds / ourSeconds,
                ours == theirHex ? "" : "  DIGESTS DIFFER");
    return ours == theirHex ? 0 : 1;
}
