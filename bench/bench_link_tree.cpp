// The folder search over link explosions: each level of a chain of folders
// holds one file and two links to the next level, so following every path
// would visit 2^depth folders. Prints the files found, the time and the
// peak memory for several depths.
//
//   bench_link_tree [depth...]     default 18 24 30
//
// Everything is made in a temporary folder and removed afterwards.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scanner/core/folder_search.h"

namespace {

namespace fs = std::filesystem;

// level0 .. level<depth>, each with a file and, but the last, links "a" and "b" to the next.
void makeLinkTree(const fs::path& root, int depth) {
    for (int level = 0; level <= depth; ++level) {
        const fs::path folder = root / ("level" + std::to_string(level));
        fs::create_directories(folder);
        std::ofstream(folder / "file.txt") << level;
        if (level == depth) break;
        for (const char* name : {"a", "b"})
            fs::create_directory_symlink("../level" + std::to_string(level + 1), folder / name);
    }
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> depths;
    for (int i = 1; i < argc; ++i) depths.push_back(std::atoi(argv[i]));
    if (depths.empty()) depths = {18, 24, 30};

    std::string pattern = (fs::temp_directory_path() / "bench-link-tree-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path base = pattern;
    std::printf("%6s %14s %10s %10s %12s\n", "depth", "naive folders", "files", "ms", "peak KiB");
    for (const int depth : depths) {
        const fs::path root = base / std::to_string(depth);
        makeLinkTree(root, depth);
        scanner::FolderSearch search;
        long files = 0;
        const auto start = std::chrono::steady_clock::now();
        search.search((root / "level0").string(), [&](const std::string&) { ++files; });
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%6d %14.0f %10ld %10.2f %12ld\n", depth, std::ldexp(1.0, depth + 1) - 1, files, ms, peakKiB());
    }
    fs::remove_all(base);
    return 0;
}
