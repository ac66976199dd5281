// Builds the shipped data files of the application folder:
//   malware.abs    from a signature list in the database update format
//                  (line 0 the version, then "+,mtype,pform,name,version,sig")
//   whitelist.abs  the whitelist template, one row per line of a text file
//   norvask.ini    [main] ts = the build time as local-time seconds
// Existing databases are replaced; norvask.ini keeps its other settings.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/malware_db.h"
#include "common/secrets.h"
#include "common/settings.h"
#include "common/update_records.h"
#include "common/whitelist.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: norvask-mkdata --signatures FILE --whitelist FILE --secrets DIR --out DIR\n"
    "  --secrets DIR   folder holding secrets.ini with the database password\n";

struct Options {
    std::string signatures, whitelist, secrets, out;
};

bool parseArguments(int argc, char** argv, Options& options) {
    const std::map<std::string, std::string*> names{{"--signatures", &options.signatures},
                                                    {"--whitelist", &options.whitelist},
                                                    {"--secrets", &options.secrets},
                                                    {"--out", &options.out}};
    for (int i = 1; i < argc; i += 2) {
        const auto name = names.find(argv[i]);
        if (name == names.end() || i + 1 >= argc) return false;
        *name->second = argv[i + 1];
    }
    for (const auto& [name, value] : names)
        if (value->empty()) return false;
    return true;
}

// Lines without their LF or CR LF ends.
std::vector<std::string> readLines(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

void removeDatabase(const fs::path& file) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
}

// Builds a database under a temporary name beside the target, then moves it
// into place, so that a failed build leaves no half-made file behind.
void replaceDatabase(const fs::path& target, const std::function<void(const std::string&)>& build) {
    const fs::path temporary = target.string() + ".new";
    removeDatabase(temporary);
    try {
        build(temporary.string());
    } catch (...) {
        removeDatabase(temporary);
        throw;
    }
    removeDatabase(target);
    fs::rename(temporary, target);
}

std::int64_t buildMalwareDatabase(const std::string& file, const std::string& password,
                                  const std::vector<std::string>& lines) {
    if (lines.empty() || lines.front().empty()) throw std::runtime_error("signature list: line 0 must be the version");
    common::MalwareDatabase::create(file, password, lines.front());
    common::MalwareDatabase db(file, password, false);
    platform::Transaction transaction(db.database());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        if (common::ApplyUpdateRecord(db, common::SplitUpdateLine(lines[i])) != common::UpdateResult::Added)
            throw std::runtime_error("signature list line " + std::to_string(i) +
                                     ": not added (no \"+\" record, a sig already listed, or 10 characters or fewer)");
    }
    transaction.commit();
    return db.recordCount();
}

void run(const Options& options) {
    const std::string password = common::DatabasePassword((fs::path(options.secrets) / "").string());
    const fs::path out = options.out;
    fs::create_directories(out);

    const auto signatures = readLines(options.signatures);
    std::int64_t records = 0;
    replaceDatabase(out / "malware.abs", [&](const std::string& file) {
        records = buildMalwareDatabase(file, password, signatures);
    });
    std::cout << "malware.abs: version " << signatures.front() << ", " << records << " records\n";

    std::vector<std::string> rows;
    for (auto& line : readLines(options.whitelist))
        if (!line.empty()) rows.push_back(std::move(line));
    replaceDatabase(out / "whitelist.abs",
                    [&](const std::string& file) { common::WhitelistDatabase::create(file, password, rows); });
    std::cout << "whitelist.abs: " << rows.size() << " rows\n";

    // The shipped database counts as updated now; the other settings stay.
    const std::int64_t ts = common::LocalNowSeconds();
    common::Settings((out / "").string()).setTs(ts);
    std::cout << "norvask.ini: ts = " << ts << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseArguments(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }
    try {
        run(options);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "norvask-mkdata: " << e.what() << "\n";
        return 1;
    }
}
