/*
 * Builds archives by running the zip program through QProcess in the given folder, and patches
 * member names directly in the archive bytes.
 */
#include "tests/support/zip_tool.h"

#include <QProcess>
#include <fstream>
#include <stdexcept>

#include "tests/support/sandbox.h"

namespace testing_support {

void ZipFiles(const std::filesystem::path& folder, const std::vector<std::string>& names,
              const std::filesystem::path& archive, const std::string& password, bool storeLinks) {
    QStringList arguments{QStringLiteral("-q")};
    if (storeLinks) arguments << QStringLiteral("-y");
    if (!password.empty()) arguments << QStringLiteral("-P") << QString::fromStdString(password);
    arguments << QString::fromStdString(archive.string());
    for (const auto& name : names) arguments << QString::fromStdString(name);
    QProcess zip;
    zip.setWorkingDirectory(QString::fromStdString(folder.string()));
    zip.start(QStringLiteral("zip"), arguments);
    // zip gets 30 seconds; a timeout, a crash or a nonzero exit throws with zip's standard error.
    if (!zip.waitForFinished(30000) || zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0)
        throw std::runtime_error("zip failed: " + zip.readAllStandardError().toStdString());
}

void RenameMember(const std::filesystem::path& archive, const std::string& from, const std::string& to) {
    if (from.size() != to.size()) throw std::invalid_argument("names differ in length");
    std::string bytes = readFile(archive);
    int replaced = 0;
    // Each match is replaced in place, and the search resumes after it. The name must appear
    // exactly twice, once in the local header and once in the central directory, or nothing is
    // written. A same-length name, e.g. "a.txt" to "a/txt", keeps every offset valid.
    for (auto at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()), ++replaced)
        bytes.replace(at, from.size(), to);
    if (replaced != 2) throw std::runtime_error("member name not found in both headers");
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace testing_support
