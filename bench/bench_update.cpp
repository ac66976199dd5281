// Applying an update file of "+" records to a malware database that already
// holds a number of records, as the database update does: a new file built
// beside it, each record looked up and stored, the new file renamed into
// place. Arguments: the records of the update file (default 5,000) and the
// records the database holds before (default 0).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/md5.h"
#include "common/malware_db.h"
#include "common/update_records.h"
#include "platform/database.h"
#include "scanner/core/database_update.h"

namespace {

constexpr const char* kPassword = "bench";

std::string sigOf(int i) {
    const std::string text = std::to_string(i);
    return common::MD5Hex({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace

int main(int argc, char** argv) {
    const int records = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int existing = argc > 2 ? std::atoi(argv[2]) : 0;
    std::string folder = (std::filesystem::temp_directory_path() / "norvask-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    const std::string file = folder + "/malware.abs";
    const std::string updateFile = folder + "/update.1.dat";
    {
        std::ofstream out(updateFile, std::ios::binary);
        out << "2026.12.12.1\r\n";
        for (int i = 0; i < records; ++i) out << "+,Trojan,Win32,Bench" << i << ",a," << sigOf(existing + i) << "\r\n";
    }
    common::MalwareDatabase::create(file, kPassword, "1");
    {
        common::MalwareDatabase database(file, kPassword, false);
        platform::Transaction transaction(database.database());
        for (int i = 0; i < existing; ++i)
            common::ApplyUpdateRecord(database, common::SplitUpdateLine("+,Trojan,Win32,Old,a," + sigOf(i)));
        transaction.commit();
    }
    {
        const auto start = std::chrono::steady_clock::now();
        const auto lines = scanner::ReadTextLines(updateFile);
        const auto counts = scanner::ApplyUpdateFile(file, kPassword, lines, lines.front(), [](int) {}, [] {});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("applied %d of %d \"+\" records to a database of %d in %.3f s: %.0f records/s; file %.1f MB\n",
                    counts.added, records, existing, seconds, counts.added / seconds,
                    static_cast<double>(std::filesystem::file_size(file)) / 1e6);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
