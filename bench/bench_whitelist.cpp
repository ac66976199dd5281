// IsWhitelisted against a whitelist of 10,000 rows with a path that no row
// matches (the cost of every scanned file that is not whitelisted).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/whitelist.h"

namespace {

constexpr int kRows = 10000;
constexpr int kCalls = 100000;
constexpr const char* kPassword = "bench";

double microsecondsSince(std::chrono::steady_clock::time_point start, int calls) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / calls;
}

}  // namespace

int main() {
    // mkdtemp replaces the trailing XXXXXX in place, so the string must stay writable and its
    // length unchanged; a failure ends the run with 1 before anything is written.
    std::string folder = (std::filesystem::temp_directory_path() / "norvask-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    const std::string file = folder + "/whitelist.abs";

    std::vector<std::string> rows;
    // Every third row is a folder prefix ending in "/", the others whole program paths; for
    // example i = 0 gives "/opt/Vendor-0/bin/" and i = 1 gives
    // "/home/user/Projects/p1/build/tool-1.exe".
    for (int i = 0; i < kRows; ++i)
        rows.push_back(i % 3 == 0 ? "/opt/Vendor-" + std::to_string(i) + "/bin/"
                                  : "/home/user/Projects/p" + std::to_string(i) + "/build/tool-" + std::to_string(i) + ".exe");
    common::WhitelistDatabase::create(file, kPassword, rows);
    // Neither row form can match this path, so every call takes the no-match route.
    const std::string path = "/home/user/Downloads/Setup/installer-x64-2026.exe";
    {
        common::WhitelistDatabase whitelist(file, kPassword);
        auto start = std::chrono::steady_clock::now();
        // The first call is timed on its own because, as its line reports, it loads the rows.
        bool any = whitelist.IsWhitelisted(path);
        std::printf("first call (loads %d rows): %.0f us\n", kRows, microsecondsSince(start, 1));

        start = std::chrono::steady_clock::now();
        // The call stands before || so it is evaluated on every pass, and folding it into any
        // keeps the result in use.
        for (int i = 0; i < kCalls; ++i) any = whitelist.IsWhitelisted(path) || any;
        std::printf("IsWhitelisted, no match: %.2f us per call (target < 50 us)\n", microsecondsSince(start, kCalls));

        start = std::chrono::steady_clock::now();
        // The same path is tested against every row directly, 100 times, as a baseline for the
        // per-call figure.
        for (int i = 0; i < 100; ++i)
            for (const auto& row : rows) any = common::WhitelistRowMatches(row, path) || any;
        std::printf("for comparison, the rule over every row: %.2f us per path\n", microsecondsSince(start, 100));
        // Any match means one of the row forms unexpectedly covers the path, which would spoil the
        // no-match figures.
        if (any) std::printf("unexpected match\n");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
