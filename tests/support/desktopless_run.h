#pragma once
// Runs one of our programs as cron, SSH or a system service would: no display
// named and no window platform chosen, unless the run's own variables
// ("NAME=value") name one.
#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <string>

namespace testing_support {

struct ProgramRun {
    int exitCode = -1;   // -1 when it did not end normally in time (a signal ended it)
    std::string errors;  // what it wrote on stderr
    std::string output;  // what it wrote on stdout
};

// How the shell starts the run and what happens while it runs.
struct RunShell {
    std::function<void()> inChild;  // in the new process before the program starts (nohup, 2>&-)
    std::function<void(QProcess& run)> whileRunning;  // once it has started (signals); may wait for its end
};

ProgramRun RunWithoutDisplay(const std::filesystem::path& program, const QStringList& arguments,
                             const std::filesystem::path& folder, int timeoutMs = 60000,
                             const QStringList& variables = {}, const RunShell& shell = {});

}  // namespace testing_support
