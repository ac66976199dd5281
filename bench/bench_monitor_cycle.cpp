// The monitor's steady cycle: 500 processes, none new, so nothing is
// examined and no image file is opened; CPU time per cycle (target at most
// 1 ms). Also the system's process list and the processes' identities (start
// time, image file) read from /proc, and with
//   bench_monitor_cycle --idle PROGRAM [SECONDS]
// the CPU share of an idle monitor started from PROGRAM (target < 0.5 %),
// run in a temporary sandbox.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/timing.h"
#include "common/malware_db.h"
#include "common/whitelist.h"
#include "monitor/core/check_cycle.h"
#include "monitor/core/image_hashes.h"
#include "monitor/core/monitor_log.h"
#include "platform/processes.h"

// posix_spawn gets environ, so the monitor inherits this process's environment, including the
// variables idleMonitor sets just before it.
extern char** environ;

namespace {

// One password for both databases that steadyCycle creates and opens.
constexpr const char* kPassword = "bench";
constexpr int kProcesses = 500;
// The steady figure is the CPU of 2000 cycles divided by 2000.
constexpr int kCycles = 2000;

// A process source with a fixed list of IDs. Every ID has the same image file and the same
// identity, and terminate only counts the calls and reports failure.
class ListedProcesses : public platform::ProcessSource {
public:
    std::vector<std::uint32_t> entries;
    std::string image;
    int terminated = 0;
    std::vector<std::uint32_t> ids() override { return entries; }
    std::optional<std::string> exe(std::uint32_t) override { return image; }
    // An injected list knows its identities; reading them from /proc is measured below.
    std::optional<platform::ProcessIdentity> identity(std::uint32_t id) override {
        // Every call returns the same fields for a given ID, so a process never looks restarted
        // between cycles and the steady cycle has no reason to examine it again.
        return platform::ProcessIdentity{id, 1, 2};
    }
    std::vector<std::string> commandLine(std::uint32_t) override { return {}; }
    std::string workingFolder(std::uint32_t) override { return {}; }
    std::string environmentVariable(std::uint32_t, const std::string&) override { return {}; }
    // The comma operator counts the call and then returns false.
    bool terminate(std::uint32_t) override { return ++terminated, false; }
};

// Returns an empty string when mkdtemp fails; both callers check for this and exit with 1.
std::string makeFolder() {
    std::string folder = (std::filesystem::temp_directory_path() / "norvask-bench-XXXXXX").string();
    return mkdtemp(folder.data()) ? folder : std::string();
}

int steadyCycle() {
    const std::string folder = makeFolder();
    if (folder.empty()) return 1;
    common::MalwareDatabase::create(folder + "/malware.abs", kPassword, "1");
    common::WhitelistDatabase::create(folder + "/whitelist.abs", kPassword, {});
    // A small real file, so the path that exe() hands out exists.
    std::ofstream(folder + "/image") << "image";
    {
        common::MalwareDatabase malware(folder + "/malware.abs", kPassword, true);
        common::WhitelistDatabase whitelist(folder + "/whitelist.abs", kPassword);
        whitelist.table().setIndex("indexname");
        monitor::MonitorLog log(folder + "/ostrivelgui.log");
        ListedProcesses processes;
        processes.image = folder + "/image";
        // IDs 1000 to 1499.
        for (int i = 0; i < kProcesses; ++i) processes.entries.push_back(static_cast<std::uint32_t>(1000 + i));
        const std::atomic<bool> closing{false};
        monitor::ImageHashes hashes;
        const monitor::CheckContext context{processes, &malware, &whitelist.table(), log, false, 85, "", closing, {},
                                            &hashes};
        monitor::ProcessSnapshots snapshots;

        // The first cycle finds all 500 IDs new, so it is reported apart from the steady figure.
        double start = threadCpuSeconds();
        monitor::CheckProcesses(snapshots, context);
        std::printf("first cycle, %d new processes: %.2f ms CPU\n", kProcesses, (threadCpuSeconds() - start) * 1e3);

        const auto checked = snapshots.plist;
        start = threadCpuSeconds();
        for (int i = 0; i < kCycles; ++i) monitor::CheckProcesses(snapshots, context);
        const double perCycle = (threadCpuSeconds() - start) / kCycles;
        int examined = 0;
        for (std::size_t i = 0; i < checked.size(); ++i) examined += snapshots.plist[i].checkedat != checked[i].checkedat;
        std::printf("steady cycle over %d processes: %.3f ms CPU (target <= 1 ms); processes examined: %d\n",
                    kProcesses, perCycle * 1e3, examined);
    }
    std::filesystem::remove_all(folder);

    auto& system = platform::systemProcessSource();
    const std::size_t count = system.ids().size();
    const double start = threadCpuSeconds();
    // Listing the system's IDs 1000 times. The figure is then scaled to 500 entries: for example,
    // 250 entries taking 0.1 ms give 0.2 ms per 500. The count ? count : 1 guards against an empty
    // list.
    for (int i = 0; i < 1000; ++i) system.ids();
    const double perList = (threadCpuSeconds() - start) / 1000;
    std::printf("the process IDs from /proc: %zu entries in %.3f ms CPU (%.3f ms per 500)\n", count, perList * 1e3,
                perList * 1e3 * 500 / static_cast<double>(count ? count : 1));
    // What a steady cycle reads per process besides: its start time and image file.
    const auto ids = system.ids();
    const double identityStart = threadCpuSeconds();
    for (int i = 0; i < 100; ++i)
        for (const auto id : ids) system.identity(id);
    const double perIdentities = (threadCpuSeconds() - identityStart) / 100;
    std::printf("their identities from /proc: %.3f ms CPU (%.3f ms per 500)\n", perIdentities * 1e3,
                perIdentities * 1e3 * 500 / static_cast<double>(ids.empty() ? 1 : ids.size()));
    return 0;
}

// utime + stime of a child, in seconds.
double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::strtod(field.c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int idleMonitor(const std::string& program, int seconds) {
    const std::string sandbox = makeFolder();
    if (sandbox.empty()) return 1;
    // The monitor runs inside the sandbox folder. With no display, Qt's offscreen platform lets
    // the program start without one.
    setenv("NORVASK_SANDBOX", sandbox.c_str(), 1);
    if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", program.c_str());
        return 1;
    }
    // CPU used before this point is left out of the figure.
    sleep(5);  // start-up and the first cycle over every process
    const double before = processCpuSeconds(pid);
    // Processes started meanwhile are examined: count them for the figure.
    auto& system = platform::systemProcessSource();
    std::vector<std::uint32_t> known = system.ids();
    std::size_t started = 0;
    for (int second = 0; second < seconds; ++second) {
        sleep(1);
        const auto now = system.ids();
        // An ID missing from the previous second's list counts as started. std::binary_search
        // needs ids() to return the IDs in ascending order.
        for (const auto id : now) started += !std::binary_search(known.begin(), known.end(), id);
        known = now;
    }
    const double used = processCpuSeconds(pid) - before;
    // SIGTERM, then waitpid to reap the child before its sandbox is removed.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(sandbox);
    // Share of one core is used * 100 / seconds: for example, 0.3 s over 60 s is 0.5 %.
    std::printf("idle monitor over %d s: %.2f s CPU = %.3f %% of one core (target < 0.5 %%); "
                "%zu processes started meanwhile\n",
                seconds, used, used * 100 / seconds, started);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // "--idle PROGRAM [SECONDS]" with 60 seconds by default; any other arguments run the
    // steady-cycle figures.
    if (argc >= 3 && std::string(argv[1]) == "--idle") return idleMonitor(argv[2], argc >= 4 ? std::atoi(argv[3]) : 60);
    return steadyCycle();
}
