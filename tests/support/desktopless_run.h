#pragma once
// Runs one of our programs as cron, SSH or a system service would: no display
// named and no window platform chosen, unless the run's own variables
// ("NAME=value") name one.
#include <QStringList>
#include <filesystem>
#include <string>

namespace testing_support {

struct ProgramRun {
    int exitCode = -1;   // -1 when it did not end normally in time (a signal ended it)
    std::string errors;  // what it wrote on stderr
    std::string output;  // what it wrote on stdout
};

ProgramRun RunWithoutDisplay(const std::filesystem::path& program, const QStringList& arguments,
                             const std::filesystem::path& folder, int timeoutMs = 60000,
                             const QStringList& variables = {});

}  // namespace testing_support
