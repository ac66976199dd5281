// A full folder scan through ScanWorker against `md5sum` over the same
// files, page cache warm, as a user meets it: a database of 300,000
// signatures and a sink that costs what the window's does (a status taken ten
// times a second by another thread, rows and log lines queued to it).
//
//   bench_scan [files]          a generated tree (~20,000 files of mixed sizes,
//                               PE files, ZIP archives), a copy of /usr/share/doc
//                               and links into the tree; measured with the links,
//                               then again after they are removed
//   bench_scan --real DIR...    real folders as they are (links followed)
//
// Each is scanned as a command-line run with the hashers reading ahead and
// with the worker alone, against `xargs -P K md5sum` over the distinct
// regular files, K being the threads the scan hashes with. Run it under
// `taskset -c 0,1` for the figures on two cores.
//
// Everything is made in a temporary folder and removed afterwards.
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/timing.h"
#include "common/malware_db.h"
#include "common/md5.h"
#include "common/whitelist.h"
#include "platform/processes.h"
#include "platform/read_only_file.h"
#include "scanner/core/folder_search.h"
#include "scanner/core/hash_ahead.h"
#include "scanner/core/scan_options.h"
#include "scanner/core/scan_sink.h"
#include "scanner/core/scan_status.h"
#include "scanner/core/scan_worker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the window does with a scan's output, on a thread of its own: the
// status shown at most ten times a second, rows and log lines one by one.
class WindowLikeSink : public scanner::ScanSink {
public:
    // window_ is declared last, and members are built in declaration order, so the mutex, queue
    // and status all exist before run() starts on the new thread.
    WindowLikeSink() : window_([this] { run(); }) {}
    // Sets ending_ under the lock, so run() cannot miss it between its check and its wait; then
    // wakes run() and joins it.
    ~WindowLikeSink() override {
        {
            const std::lock_guard lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        window_.join();
    }

    // Rows carry " | ", and run() counts only lines holding it. Log lines use ">" instead.
    void addReportItem(const std::string& object, const std::string& verdict, const std::string&) override {
        queue(object + " | " + verdict);
    }
    void addLogLine(const std::string& category, const std::string& text) override { queue(category + ">" + text); }
    // Status updates go into ScanStatus, not onto the queue; the window thread takes them at most
    // once per 100 ms tick.
    void setCurrentObject(const std::string& text) override { status_.setCurrentObject(text); }
    void setCounts(std::int32_t scanned, std::int32_t found) override { status_.setCounts(scanned, found); }
    void setElapsedText(const std::string&) override {}
    void setFileProgress(int percent) override { status_.setFileProgress(percent); }
    void setArchiveProgress(int percent) override { status_.setArchiveProgress(percent); }
    void disableElapsedTimer() override {}

    int rows() const { return rows_.load(); }
    double windowCpuSeconds() const { return windowCpu_.load(); }

private:
    // Appends under the lock and notifies after releasing it, so the woken thread does not block
    // at once on the mutex.
    void queue(std::string line) {
        {
            const std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        wake_.notify_one();
    }
    // Loops until ending_ is set. Each pass waits for a line, for ending_ or for the next tick,
    // drains every queued line, takes the status when a tick is due, and records its own CPU time.
    void run() {
        std::string shown;
        std::unique_lock lock(mutex_);
        auto nextTick = Clock::now();
        while (!ending_) {
            // With a deadline, the wait returns at nextTick even when no line came, so the status
            // is still taken with an idle queue.
            wake_.wait_until(lock, nextTick, [this] { return ending_ || !lines_.empty(); });
            while (!lines_.empty()) {
                // Only the last line is kept. Each line costs a move and a search, the per-line
                // work a window would do.
                shown = std::move(lines_.front());
                lines_.pop_front();
                if (shown.find(" | ") != std::string::npos) ++rows_;
            }
            if (Clock::now() >= nextTick) {
                // The mutex is released around taking the status, so queue() callers on the scan's
                // threads do not wait on it.
                lock.unlock();
                if (const auto status = status_.take())
                    shown = status->object + std::to_string(status->scanned) + std::to_string(status->found);
                lock.lock();
                // Adding 100 ms to the last tick, rather than to now, keeps the ticks on a fixed
                // grid. After a late pass, the following waits time out at once until the grid is
                // caught up.
                nextTick += std::chrono::milliseconds(100);
            }
            // Stored in an atomic, so scanner threads can read it through windowCpuSeconds() while
            // run() goes on.
            windowCpu_ = threadCpuSeconds();
        }
    }

    scanner::ScanStatus status_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> lines_;
    bool ending_ = false;
    std::atomic<int> rows_{0};
    std::atomic<double> windowCpu_{0};
    std::thread window_;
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
    // Inclusive at both ends: between(1024, 262144) can return either bound.
    std::uint64_t between(std::uint64_t low, std::uint64_t high) { return low + next() % (high - low + 1); }
    // Log-uniform, so that small files dominate the count and large ones the bytes.
    std::uint64_t logBetween(double low, double high) {
        // t runs from 0 to just under 1 in steps of 1e-6; the result is low * (high / low)^t. For
        // example, logBetween(256, 131072) at t = 0.5 gives about 5793.
        const double t = static_cast<double>(next() % 1'000'000) / 1e6;
        return static_cast<std::uint64_t>(std::exp(std::log(low) + t * (std::log(high) - std::log(low))));
    }
    void fill(std::string& buffer) {
        // Only whole 8-byte words are written. Trailing bytes of a size that is not a multiple of
        // 8 keep the zeros from content.assign.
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
    // Every write is little-endian at fixed offsets, and the first 0x200 bytes are cleared, so the
    // image must be at least that long; the PE files from generate are 1024 bytes or more.
    const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&image[at], &v, 2); };
    const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&image[at], &v, 4); };
    std::memset(image.data(), 0, 0x200);
    image[0] = 'M';
    image[1] = 'Z';
    // e_lfanew at offset 60 points to the PE signature at 0x40. The file header follows it at
    // 0x44, and the optional header at 0x58.
    put32(60, 0x40);
    std::memcpy(&image[0x40], "PE\0\0", 4);
    put16(0x44, 0x014C);
    // A 224-byte optional header, the PE32 size; the section count at 0x46 stays zero.
    put16(0x54, 224);
    put16(0x56, 0x0102);
    put16(0x58, 0x10B);
    // Optional-header offsets 16, 60 and 92 are the entry point, SizeOfHeaders and the number of
    // data directories.
    put32(0x58 + 16, 0x100);
    put32(0x58 + 60, 0x200);
    put32(0x58 + 92, 16);
}

struct Corpus {
    std::vector<std::string> files;
    std::uint64_t bytes = 0;
    // Hashes of some generated files, which Bench adds as signatures so that scans find matches.
    std::vector<std::string> knownHashes;
};

void writeFile(Corpus& corpus, const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    corpus.files.push_back(path);
    corpus.bytes += content.size();
}

// File i goes to d<i/400>/s<i/50%8>: for example, i = 1234 lands in d3/s0. In each full block of
// 200, index 7 becomes a ZIP, 3 and 103 become PE files, 11 becomes a 5 to 7 MiB file, and the
// rest are log-uniform from 256 B to 128 KiB. The hashes are taken at every i divisible by 1000,
// which falls on none of those special indexes, so each known hash is a plain file.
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
            // Run with staging as its working folder, so the members are stored under bare names;
            // -X leaves out extra file attributes.
            std::vector<std::string> args{"zip", "-q", "-X", stem + ".zip"};
            for (int m = 0; m < 30; ++m) {
                content.assign(random.logBetween(512, 32768), '\0');
                random.fill(content);
                const std::string name = "m" + std::to_string(m) + ".bin";
                std::ofstream(staging / name, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
                args.push_back(name);
            }
            // Throws if zip fails; main catches it, reports it and removes the temporary folder.
            if (platform::runProgram(args, staging.string()) != 0) throw std::runtime_error("zip failed");
            fs::remove_all(staging);
            corpus.files.push_back(stem + ".zip");
            // The size comes from the written archive, because zip may compress the members.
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

// Bytes this process has passed through read system calls so far.
std::uint64_t processBytesRead() {
    // rchar counts the bytes of read-like system calls by every thread in the process, page-cache
    // hits included. Returns 0 when the key is missing.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// What a scan of the folders reads at most: each distinct file (device,
// inode) the search reports once, as md5sum gets it.
struct Content {
    std::vector<std::string> files;  // one path per distinct regular file
    std::uint64_t bytes = 0;
};

// Uses the same FolderSearch as the scan, so the same links are followed. stat follows links, and
// the (device, inode) set keeps one path per file. Non-regular files, failed stats and files over
// kMaxHashedFileSize are left out.
Content distinctContent(const std::vector<std::string>& folders) {
    Content content;
    std::set<std::pair<dev_t, ino_t>> seen;
    scanner::FolderSearch search;
    for (const auto& folder : folders)
        search.search(folder, [&](const std::string& path) {
            struct stat st {};
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > common::kMaxHashedFileSize) return;
            if (!seen.emplace(st.st_dev, st.st_ino).second) return;
            content.files.push_back(path);
            content.bytes += static_cast<std::uint64_t>(st.st_size);
        });
    return content;
}

// Links are collected first and removed afterwards, so the directory iterator is not walking
// entries being deleted. The iterator does not descend into directory links by default.
void removeLinks(const std::string& folder) {
    std::vector<fs::path> links;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_symlink()) links.push_back(entry.path());
    for (const auto& link : links) fs::remove(link);
}

struct Figures {
    // best starts at 1e9, so the first add replaces it.
    double best = 1e9, worst = 0;
    void add(double seconds) {
        best = std::min(best, seconds);
        worst = std::max(worst, seconds);
    }
};

// One scan worker and what its last run read.
class Scanner {
public:
    Scanner(common::MalwareDatabase& malware, common::WhitelistDatabase& whitelist, WindowLikeSink& sink,
            const scanner::ScanOptions& options, unsigned hashers)
        : sink_(sink), hashers_(hashers), worker_(malware, whitelist, sink, options, hashers) {
        // The callback records the I/O counters and CPU time of the thread that runs it. Both go
        // into atomics, because the accessors may read them from another thread.
        worker_.setFinished([this] {
            workerBytes_ = platform::threadIoCounters().bytesRead;
            workerCpu_ = threadCpuSeconds();
        });
    }

    // A command-line run over the folders.
    void scan(const std::vector<std::string>& folders) {
        scanner::ScanJob job;
        job.cmdline = true;
        job.scanlist = folders;
        // Measured process-wide around start() and wait(), so the hashers' reads count as well.
        const std::uint64_t before = processBytesRead();
        const double windowBefore = sink_.windowCpuSeconds();
        worker_.start(job);
        worker_.wait();
        bytes_ = processBytesRead() - before;
        scanned_ = worker_.scannedcount();
        // Longer than the 100 ms tick, so the window thread finishes at least one tick after the
        // scan before its CPU is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the window's last tick
        windowCpu_ = sink_.windowCpuSeconds() - windowBefore;
    }

    unsigned hashers() const { return hashers_; }
    std::int32_t scanned() const { return scanned_; }
    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t workerBytes() const { return workerBytes_; }
    double workerCpu() const { return workerCpu_; }
    double windowCpu() const { return windowCpu_; }

private:
    WindowLikeSink& sink_;
    unsigned hashers_;
    scanner::ScanWorker worker_;
    std::int32_t scanned_ = 0;
    std::uint64_t bytes_ = 0;
    std::atomic<std::uint64_t> workerBytes_{0};
    std::atomic<double> workerCpu_{0};
    double windowCpu_ = 0;
};

class Bench {
public:
    // Fills the malware database with 300,000 random signatures plus the corpus's known hashes,
    // all inside one transaction. The whitelist has one folder, which matches nothing in the tree.
    // Both scanners share the databases, the options and the one sink; they differ only in the
    // number of hashers, DefaultThreads() or 0.
    Bench(const fs::path& root, const std::vector<std::string>& knownHashes) : root_(root) {
        const std::string password = "bench password";
        const std::string malwarePath = (root / "malware.abs").string();
        common::MalwareDatabase::create(malwarePath, password, "1");
        malware_ = std::make_unique<common::MalwareDatabase>(malwarePath, password, false);
        {
            platform::Transaction transaction(malware_->database());
            Random random;
            auto& table = malware_->infoTable();
            for (int i = 0; i < 300'000; ++i) {  // unrelated records, then the known files
                std::string sig(16, '\0');
                random.fill(sig);
                table.append();
                table.setField("sig", common::MD5Hex({reinterpret_cast<const std::uint8_t*>(sig.data()), 16}));
                table.setField("mtype", "Bench");
                table.post();
            }
            for (const auto& hash : knownHashes) {
                table.append();
                table.setField("sig", hash);
                table.setField("mtype", "Bench");
                table.post();
            }
            transaction.commit();
        }
        const std::string whitelistPath = (root / "whitelist.abs").string();
        common::WhitelistDatabase::create(whitelistPath, password, {"/nowhere/at/all/"});
        whitelist_ = std::make_unique<common::WhitelistDatabase>(whitelistPath, password);
        // Heuristics are on at level 85, so PE files also cost a heuristic check.
        options_.heuristics = true;
        options_.heuristicLevel = 85;
        ahead_ = std::make_unique<Scanner>(*malware_, *whitelist_, sink_, options_, scanner::HashAhead::DefaultThreads());
        alone_ = std::make_unique<Scanner>(*malware_, *whitelist_, sink_, options_, 0);
    }

    void measure(const char* title, const std::vector<std::string>& folders, int rounds) {
        const Content content = distinctContent(folders);
        const std::string listPath = (root_ / "files.list").string();
        {
            std::ofstream list(listPath, std::ios::binary);
            // NUL-separated to match xargs -0, so any path is passed intact.
            for (const auto& f : content.files) list << f << '\0';
        }
        // As many md5sum processes at a time as the scan has threads that hash.
        const std::string k = std::to_string(ahead_->hashers() + 1);
        const auto md5sum = [&] { platform::runProgram({"xargs", "-0", "-P", k, "-a", listPath, "md5sum"}); };
        // At the scan's priority: on a busy machine the plain figure favours md5sum.
        const auto md5sumNice = [&] {
            platform::runProgram({"nice", "-n", "19", "xargs", "-0", "-P", k, "-a", listPath, "md5sum"});
        };
        const auto scan = [&] { ahead_->scan(folders); };
        const auto alone = [&] { alone_->scan(folders); };

        // Both warm-up runs are left out of the figures.
        md5sum();  // warms the page cache
        scan();
        Figures md5, md5Nice, scans, alones;
        // The four kinds alternate within each round, so a slow spell of the machine hits all of
        // them alike.
        for (int round = 0; round < rounds; ++round) {
            md5.add(secondsOf(md5sum));
            md5Nice.add(secondsOf(md5sumNice));
            scans.add(secondsOf(scan));
            alones.add(secondsOf(alone));
        }
        const double mb = static_cast<double>(content.bytes) / 1e6;
        std::printf("\n== %s\n", title);
        cpu_set_t cores;
        CPU_ZERO(&cores);
        // The cores this process may run on: under taskset -c 0,1, this prints 2.
        sched_getaffinity(0, sizeof cores, &cores);
        std::printf("cores usable: %d; hashers %u + the worker\n", CPU_COUNT(&cores), ahead_->hashers());
        std::printf("distinct regular files: %zu, %.1f MB; objects checked per scan: %d (links and members included)\n",
                    content.files.size(), mb, ahead_->scanned());
        std::printf("xargs -P %s md5sum : best %.3f s, worst %.3f s  (%.1f MB/s)\n", k.c_str(), md5.best, md5.worst,
                    mb / md5.best);
        std::printf("the same at nice 19: best %.3f s, worst %.3f s\n", md5Nice.best, md5Nice.worst);
        std::printf("scan, hashing ahead: best %.3f s, worst %.3f s  (%.1f MB/s; heuristics on, links followed)\n",
                    scans.best, scans.worst, mb / scans.best);
        std::printf("scan, worker alone : best %.3f s, worst %.3f s\n", alones.best, alones.worst);
        std::printf("ratio scan / md5sum: %.2fx (%.2fx against md5sum at nice 19); scan / worker alone: %.2fx (best of %d)\n",
                    scans.best / md5.best, scans.best / md5Nice.best, scans.best / alones.best, rounds);
        // Returns 0 for an empty whole rather than dividing by zero.
        const auto share = [](std::uint64_t part, std::uint64_t whole) {
            return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
        };
        std::printf("last scan read %.1f MB in all (%.1f %% of the distinct content), the worker itself %.1f MB (%.1f %%)\n",
                    static_cast<double>(ahead_->bytes()) / 1e6, share(ahead_->bytes(), content.bytes),
                    static_cast<double>(ahead_->workerBytes()) / 1e6, share(ahead_->workerBytes(), ahead_->bytes()));
        std::printf("last scan: worker CPU %.3f s, window thread CPU %.3f s (%.1f %% of the worker's)\n",
                    ahead_->workerCpu(), ahead_->windowCpu(), 100 * ahead_->windowCpu() / std::max(ahead_->workerCpu(), 1e-9));
    }

private:
    fs::path root_;
    std::unique_ptr<common::MalwareDatabase> malware_;
    std::unique_ptr<common::WhitelistDatabase> whitelist_;
    scanner::ScanOptions options_;
    WindowLikeSink sink_;
    std::unique_ptr<Scanner> ahead_;
    std::unique_ptr<Scanner> alone_;
};

// Links into the tree: to every 10th file, and to a folder of it.
void addLinks(const fs::path& tree, const std::vector<std::string>& files) {
    const fs::path links = tree / "links";
    fs::create_directories(links);
    for (std::size_t i = 0; i < files.size(); i += 10)
        fs::create_symlink(files[i], links / ("l" + std::to_string(i)));
    fs::create_directory_symlink(tree / "d0", links / "folder");
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int kRounds = 5;
    std::vector<std::string> realFolders;
    int fileCount = 20'000;
    // With --real, every argument after it is a folder to scan as it is.
    if (argc > 1 && std::string(argv[1]) == "--real")
        realFolders.assign(argv + 2, argv + argc);
    else if (argc > 1)
        fileCount = std::atoi(argv[1]);
    std::string pattern = (fs::temp_directory_path() / "bench-scan-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    int status = 0;
    try {
        if (realFolders.empty()) {
            const fs::path tree = root / "tree";
            std::printf("generating %d files and a copy of /usr/share/doc in %s ...\n", fileCount, tree.c_str());
            const Corpus corpus = generate(tree, fileCount);
            // A copy with -a keeps the documentation's own links and modes in the tree.
            platform::runProgram({"cp", "-a", "/usr/share/doc", (tree / "doc").string()});
            addLinks(tree, corpus.files);
            Bench bench(root, corpus.knownHashes);
            bench.measure("generated tree, links followed", {tree.string()}, kRounds);
            // The same Bench measures again, so the link-free figures use the same databases and
            // scanners.
            removeLinks(tree.string());
            bench.measure("generated tree, no links", {tree.string()}, kRounds);
        } else {
            // Real folders get no known hashes; only the 300,000 unrelated signatures are loaded.
            Bench bench(root, {});
            bench.measure("real folders, links followed", realFolders, kRounds);
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        // ru_maxrss is in KiB, so dividing by 1024 gives MiB.
        std::printf("\npeak RSS: %.1f MiB with 300,000 signatures (target < 150 MiB)\n",
                    static_cast<double>(usage.ru_maxrss) / 1024);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_scan: %s\n", error.what());
        status = 1;
    }
    // The error_code overload does not throw, so a failed cleanup cannot change the exit status.
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
