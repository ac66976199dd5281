// PE heuristic score: calls per second and the I/O of one call, for real
// PE files and for a file that is not a PE image.
// Usage: bench_heuristic [calls]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/heuristic.h"
#include "platform/read_only_file.h"

namespace {

// Zeroes the thread's I/O counters, makes one call and copies the counters at once, so the opens,
// reads and bytes printed belong to that single call. The timed loop after it also moves the
// counters, but they are not read again. A score that comes back empty prints as "none".
void measure(const char* label, const std::string& path, const common::HeuristicOptions& options, int calls) {
    platform::threadIoCounters() = {};
    const auto score = common::GetHeuristicScore(path, options);
    const platform::IoCounters once = platform::threadIoCounters();

    const auto start = std::chrono::steady_clock::now();
    // The result is dropped; the loop is there only to time the calls.
    for (int i = 0; i < calls; ++i) (void)common::GetHeuristicScore(path, options);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("%-28s %9.0f calls/s  per call: %llu opens, %llu reads, %llu bytes  score %s\n", label,
                calls / elapsed, static_cast<unsigned long long>(once.opens),
                static_cast<unsigned long long>(once.reads), static_cast<unsigned long long>(once.bytesRead),
                score ? std::to_string(*score).c_str() : "none");
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for a non-number, so std::max keeps at least one call.
    const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
    // The fixtures are found from the source file's own path in __FILE__, so that path must still
    // exist where the program runs.
    const auto fixtures = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "data" / "pe";
    std::string folder = (std::filesystem::temp_directory_path() / "bench-heuristic-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, which is why the string is not const and
    // data() is passed; if it fails, the program exits with 1.
    if (!mkdtemp(folder.data())) return 1;
    const std::string text = folder + "/notes.txt";
    // One MiB of 'x' with no MZ header: the case of a file that is not a PE image.
    std::ofstream(text) << std::string(1 << 20, 'x');

    const common::HeuristicOptions scanner;
    const auto monitor = common::HeuristicOptions::monitor(false);
    measure("scanner, PE with version", (fixtures / "pe64_version.exe").string(), scanner, calls);
    measure("scanner, signed PE", (fixtures / "pe64_signed.exe").string(), scanner, calls);
    measure("monitor, PE with version", (fixtures / "pe64_version.exe").string(), monitor, calls);
    measure("scanner, 1 MiB text file", text, scanner, calls);
    measure("monitor, 1 MiB text file", text, monitor, calls);
    // Only the temporary folder is removed; the fixtures stay.
    std::filesystem::remove_all(folder);
    return 0;
}
