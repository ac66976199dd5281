/*
 * Runs an outside program in a folder, under C.UTF-8 with stdout and stderr merged into one
 * stream, and waits at most two minutes; qpath turns a filesystem path into the QString form these
 * calls take.
 */
#include "tests/support/external_tool.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace testing_support {

QString qpath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

ToolResult runTool(const QString& program, const QStringList& arguments, const std::filesystem::path& folder) {
    QProcess process;
    process.setWorkingDirectory(qpath(folder));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that does not start or does not finish within 120 seconds gives the default
    // result, exitCode -1 with no output.
    if (!process.waitForStarted() || !process.waitForFinished(120'000)) return {};
    // A crash also reports -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll().toStdString()};
}

}  // namespace testing_support
