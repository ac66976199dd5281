#pragma once
// Runs a program we did not write (zip, unzip, 7z, python3) with an argument
// list, never through a shell.
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

namespace testing_support {

struct ToolResult {
    int exitCode = -1;  // -1 when it did not start, crashed or took over two minutes
    std::string output;  // standard output and error, merged
};

// Runs program in folder under the C.UTF-8 locale, so that names pass as UTF-8 bytes.
ToolResult runTool(const QString& program, const QStringList& arguments, const std::filesystem::path& folder);

QString qpath(const std::filesystem::path& path);

}  // namespace testing_support
