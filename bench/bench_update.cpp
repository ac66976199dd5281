// Applying an update file of 100,000 "+" records to the malware database,
// each record looked up and stored on its own, as the database update does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/md5.h"
#include "common/malware_db.h"
#include "scanner/core/database_update.h"

namespace {

constexpr int kRecords = 100000;
constexpr const char* kPassword = "bench";

}  // namespace

int main() {
    std::string folder = (std::filesystem::temp_directory_path() / "norvask-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    const std::string file = folder + "/malware.abs";
    const std::string updateFile = folder + "/update.1.dat";
    {
        std::ofstream out(updateFile, std::ios::binary);
        out << "2026.12.12.1\r\n";
        for (int i = 0; i < kRecords; ++i) {
            const std::string text = std::to_string(i);
            const std::string sig = common::MD5Hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
            out << "+,Trojan,Win32,Bench" << i << ",a," << sig << "\r\n";
        }
    }
    common::MalwareDatabase::create(file, kPassword, "1");
    {
        common::MalwareDatabase database(file, kPassword, false);
        const auto start = std::chrono::steady_clock::now();
        const auto lines = scanner::ReadTextLines(updateFile);
        const auto counts = scanner::ApplyUpdateLines(database, lines, [](int) {}, [] {});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("applied %d of %d \"+\" records in %.2f s: %.0f records/s\n", counts.added, kRecords, seconds,
                    counts.added / seconds);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
