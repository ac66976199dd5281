/*
 * Runs a program with DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM removed from the inherited
 * environment, then adds the caller's "NAME=value" pairs back on top, so a test can still name a
 * platform on purpose. The child runs in the given folder. RunShell's inChild hook acts in the
 * child before the program starts, and its whileRunning hook gets the started process. The result
 * holds the exit code and both output streams, or is a default ProgramRun when the time runs out.
 */
#include "tests/support/desktopless_run.h"

#include <QProcessEnvironment>

namespace testing_support {

ProgramRun RunWithoutDisplay(const std::filesystem::path& program, const QStringList& arguments,
                             const std::filesystem::path& folder, int timeoutMs, const QStringList& variables,
                             const RunShell& shell) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) environment.remove(QString::fromLatin1(name));
    // The name ends at the first '=' and the value keeps the rest, so "A=b=c" sets A to "b=c"; an
    // entry with no '=' sets an empty value.
    for (const QString& variable : variables)
        environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(folder.string()));
    if (shell.inChild) process.setChildProcessModifier(shell.inChild);
    process.start(QString::fromStdString(program.string()), arguments);
    if (shell.whileRunning && process.waitForStarted()) shell.whileRunning(process);
    // whileRunning may already have waited for the end, so the wait happens only while the process
    // still runs; on a timeout it is killed and reaped, and exitCode stays -1.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // A crash gives -1 rather than Qt's exit code for it.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardError().toStdString(), process.readAllStandardOutput().toStdString()};
}

}  // namespace testing_support
