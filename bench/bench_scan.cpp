// A full folder scan through ScanWorker against `md5sum` over the same files,
// page cache warm. Generates ~20,000 files (~1 GiB: mixed sizes, PE files, ZIP
// archives) in a temporary folder and removes it afterwards.
//   bench_scan [files]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "common/malware_db.h"
#include "common/md5.h"
#include "common/whitelist.h"
#include "scanner/core/scan_options.h"
#include "scanner/core/scan_sink.h"
#include "scanner/core/scan_worker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class CountingSink : public scanner::ScanSink {
public:
    std::atomic<int> rows{0};
    void addReportItem(const std::string&, const std::string&) override { ++rows; }
    void addLogLine(const std::string&, const std::string&) override {}
    void setCurrentObject(const std::string&) override {}
    void setCounts(std::int32_t, std::int32_t) override {}
    void setElapsedText(const std::string&) override {}
    void setFileProgress(int) override {}
    void setArchiveProgress(int) override {}
    void disableElapsedTimer() override {}
};

// xorshift64*: fast, reproducible content.
class Random {
public:
    std::uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + next() % (high - low + 1); }
    // Log-uniform, so that small files dominate the count and large ones the bytes.
    std::uint64_t logBetween(double low, double high) {
        const double t = static_cast<double>(next() % 1'000'000) / 1e6;
        return static_cast<std::uint64_t>(std::exp(std::log(low) + t * (std::log(high) - std::log(low))));
    }
    void fill(std::string& buffer) {
        for (std::size_t i = 0; i + 8 <= buffer.size(); i += 8) {
            const std::uint64_t v = next();
            std::memcpy(&buffer[i], &v, 8);
        }
    }

private:
    std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// The headers of a section-less I386 PE file (the rest of the file is content).
void putPeHeaders(std::string& image) {
    const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&image[at], &v, 2); };
    const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&image[at], &v, 4); };
    std::memset(image.data(), 0, 0x200);
    image[0] = 'M';
    image[1] = 'Z';
    put32(60, 0x40);
    std::memcpy(&image[0x40], "PE\0\0", 4);
    put16(0x44, 0x014C);
    put16(0x54, 224);
    put16(0x56, 0x0102);
    put16(0x58, 0x10B);
    put32(0x58 + 16, 0x100);
    put32(0x58 + 60, 0x200);
    put32(0x58 + 92, 16);
}

struct Corpus {
    std::vector<std::string> files;
    std::uint64_t bytes = 0;
    std::vector<std::string> knownHashes;
};

void writeFile(Corpus& corpus, const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    corpus.files.push_back(path);
    corpus.bytes += content.size();
}

Corpus generate(const fs::path& root, int fileCount) {
    Corpus corpus;
    Random random;
    std::string content;
    const int archives = fileCount / 200;
    const int pes = fileCount / 100;
    const int large = fileCount / 200;
    for (int i = 0; i < fileCount; ++i) {
        const fs::path folder = root / ("d" + std::to_string(i / 400)) / ("s" + std::to_string(i / 50 % 8));
        fs::create_directories(folder);
        const std::string stem = (folder / ("f" + std::to_string(i))).string();
        if (i % 200 == 7 && i / 200 < archives) {
            // A ZIP archive of 30 small members, made by Info-ZIP.
            const fs::path staging = root / "staging";
            fs::create_directories(staging);
            std::vector<std::string> args{"zip", "-q", "-X", stem + ".zip"};
            for (int m = 0; m < 30; ++m) {
                content.assign(random.logBetween(512, 32768), '\0');
                random.fill(content);
                const std::string name = "m" + std::to_string(m) + ".bin";
                std::ofstream(staging / name, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
                args.push_back(name);
            }
            if (platform::runProgram(args, staging.string()) != 0) throw std::runtime_error("zip failed");
            fs::remove_all(staging);
            corpus.files.push_back(stem + ".zip");
            corpus.bytes += fs::file_size(stem + ".zip");
            continue;
        }
        if (i % 100 == 3 && i / 100 < pes) {
            content.assign(random.between(1024, 262144), '\0');
            random.fill(content);
            putPeHeaders(content);
            writeFile(corpus, stem + ".exe", content);
            continue;
        }
        const bool isLarge = i % 200 == 11 && i / 200 < large;
        content.assign(isLarge ? random.between(5 << 20, 7 << 20) : random.logBetween(256, 131072), '\0');
        random.fill(content);
        if (i % 1000 == 0)
            corpus.knownHashes.push_back(
                common::MD5Hex({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
        writeFile(corpus, stem + (i % 2 ? ".dat" : ".txt"), content);
    }
    return corpus;
}

double secondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int fileCount = argc > 1 ? std::atoi(argv[1]) : 20'000;
    std::string pattern = (fs::temp_directory_path() / "bench-scan-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    int status = 0;
    try {
        std::printf("generating %d files in %s ...\n", fileCount, root.c_str());
        const Corpus corpus = generate(root / "tree", fileCount);
        std::printf("corpus: %zu files, %.1f MiB\n", corpus.files.size(), static_cast<double>(corpus.bytes) / (1 << 20));

        const std::string password = "bench password";
        const std::string malwarePath = (root / "malware.abs").string();
        common::MalwareDatabase::create(malwarePath, password, "1");
        common::MalwareDatabase malware(malwarePath, password, false);
        Random random;
        for (int i = 0; i < 5000; ++i) {  // unrelated records, then the known files
            std::string sig(16, '\0');
            random.fill(sig);
            malware.infoTable().append();
            malware.infoTable().setField("sig", common::MD5Hex({reinterpret_cast<const std::uint8_t*>(sig.data()), 16}));
            malware.infoTable().post();
        }
        for (const auto& hash : corpus.knownHashes) {
            malware.infoTable().append();
            malware.infoTable().setField("sig", hash);
            malware.infoTable().setField("mtype", "Bench");
            malware.infoTable().post();
        }
        const std::string whitelistPath = (root / "whitelist.abs").string();
        common::WhitelistDatabase::create(whitelistPath, password, {});
        common::WhitelistDatabase whitelist(whitelistPath, password);

        const std::string listPath = (root / "files.list").string();
        {
            std::ofstream list(listPath, std::ios::binary);
            for (const auto& f : corpus.files) list << f << '\0';
        }
        const auto md5sum = [&] {
            if (platform::runProgram({"xargs", "-0", "-a", listPath, "md5sum"}) != 0) throw std::runtime_error("md5sum failed");
        };

        CountingSink sink;
        scanner::ScanOptions options;
        options.heuristics = true;
        options.heuristicLevel = 85;
        scanner::ScanWorker worker(malware, whitelist, sink, options);
        std::int32_t scanned = 0;
        const auto scan = [&] {
            scanner::ScanJob job;
            job.scanlist = {(root / "tree").string()};
            worker.start(job);
            worker.wait();
            scanned = worker.scannedcount();
        };

        md5sum();  // warms the page cache
        double md5Best = 1e9;
        double scanBest = 1e9;
        for (int round = 0; round < 3; ++round) {
            md5Best = std::min(md5Best, secondsOf(md5sum));
            scanBest = std::min(scanBest, secondsOf(scan));
        }

        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        const double mib = static_cast<double>(corpus.bytes) / (1 << 20);
        std::printf("objects checked per scan: %d (files %zu + archive members), findings %d per scan\n", scanned,
                    corpus.files.size(), sink.rows.load() / 3);
        std::printf("md5sum : %.3f s  %.0f files/s  %.1f MB/s\n", md5Best,
                    static_cast<double>(corpus.files.size()) / md5Best, mib / md5Best);
        std::printf("scan   : %.3f s  %.0f files/s  %.1f MB/s  (heuristics on, idle priority)\n", scanBest,
                    static_cast<double>(corpus.files.size()) / scanBest, mib / scanBest);
        std::printf("ratio scan/md5sum: %.2fx (target <= 1.25x)\n", scanBest / md5Best);
        std::printf("peak RSS: %.1f MiB (target < 150 MiB)\n", static_cast<double>(usage.ru_maxrss) / 1024);
        if (platform::searchPath("clamscan").empty()) std::printf("clamscan: not available\n");
        else std::printf("clamscan: installed, not run by this benchmark\n");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_scan: %s\n", error.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
