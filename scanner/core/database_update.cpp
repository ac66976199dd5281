/*
 * Unpacks a password-protected update package into a private temporary folder, finds the update
 * data file there, reads its text lines and applies them to a replacement copy of the malware
 * database, which is then published. Member names are confined below the folder, and subfolders
 * and files are created without following links. One byte budget bounds all unpacked content
 * together. Each step's output feeds the next: folder path, unpacked files, update file path,
 * lines, counts.
 */
#include "scanner/core/database_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <QUrl>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/malware_db.h"
#include "common/update_records.h"
#include "platform/file_util.h"
#include "platform/zip_archive.h"
#include "scanner/core/archive_scan.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;

// The member's path below the folder, or empty when the name would leave it.
fs::path safeRelativePath(const std::string& name) {
    // Absolute names, drive or stream colons and backslash separators are refused outright.
    if (name.empty() || name.front() == '/' || name.front() == '\\' || name.find(':') != std::string::npos ||
        name.find('\\') != std::string::npos)
        return {};
    const fs::path relative(name);
    for (const auto& part : relative)
        if (part == "..") return {};
    // Normalising drops "." parts and doubled separators: "a//./b" becomes "a/b".
    return relative.lexically_normal();
}

// Creates the subfolders of relative below folder; false when one of them
// exists as anything but a real folder.
bool createSubfolders(const fs::path& folder, const fs::path& relative) {
    fs::path at = folder;
    // Only the parent parts are created; the last part is the file itself.
    for (const auto& part : relative.parent_path()) {
        if (part.empty() || part == ".") continue;
        at /= part;
        std::error_code ec;
        // symlink_status sees a link itself, so a link standing where a folder is expected refuses
        // the member.
        const auto status = fs::symlink_status(at, ec);
        if (status.type() == fs::file_type::not_found) {
            // create_directory also returns false when the folder appeared meanwhile, which
            // refuses the member too.
            if (!fs::create_directory(at, ec)) return false;
        } else if (status.type() != fs::file_type::directory) {
            return false;
        }
    }
    return true;
}

// Writes the content to the path, never through a link and never over
// anything but a plain file. A file that cannot be written whole is removed;
// the reason is then in errno (0 for a name passed over).
bool writeMember(const fs::path& path, const std::vector<std::uint8_t>& content) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    // Cleared so that a refusal by type leaves 0, which callers read as "passed over".
    errno = 0;
    if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::regular) return false;
    // O_NOFOLLOW refuses a link planted after the check, and O_TRUNC shortens an existing plain
    // file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool written = platform::files::writeFully(fd, content.data(), content.size());
    // Saved before close can overwrite errno.
    int error = errno;
    // A close failure counts only after a good write, so the first error is the one reported.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written) return true;
    ::unlink(path.c_str());
    errno = error;
    return false;
}

}  // namespace

std::string DatabaseUpdateUrl(const std::string& host, const std::string& version) {
    // The version is percent-encoded, so "1.2 b" is sent as "1.2%20b".
    const QByteArray query = QUrl::toPercentEncoding(QString::fromStdString(version));
    return "https://" + host + "/norvask6/dbupdate.php?dbversion=" + query.toStdString();
}

UnpackFolder::UnpackFolder(const std::string& parent) {
    std::string name = parent + "dbupdate.XXXXXX";
    // parent must end with a separator, because the template is appended directly. On failure
    // path_ stays empty and the destructor does nothing.
    if (::mkdtemp(name.data())) path_ = name + "/";
}

UnpackFolder::~UnpackFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);  // never follows a link
}

UnpackResult UnpackUpdatePackage(const std::string& packagePath, const std::string& password,
                                 const std::string& folder, std::uint64_t unpackedLimit) {
    UnpackResult result;
    try {
        const platform::zip::Reader reader(packagePath);
        const auto& entries = reader.entries();
        const fs::path base(folder);
        std::uint64_t budget = unpackedLimit;
        // Only the first kMaxArchiveMembers entries are looked at, including directories and
        // skipped names.
        const std::size_t count = std::min<std::size_t>(entries.size(), kMaxArchiveMembers);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& entry = entries[i];
            if (entry.isDirectory() || entry.isSymlink()) continue;
            const fs::path relative = safeRelativePath(entry.name);
            if (relative.empty() || !createSubfolders(base, relative)) continue;
            // The remaining budget is the size bound, so each member can use only what earlier
            // ones left.
            const auto content = reader.extract(i, budget, {}, password);
            if (!content) continue;
            // Content never exceeds the bound, so this cannot underflow. For example, a 10 MiB
            // limit and a 4 MiB first member leave 6 MiB.
            budget -= content->size();
            if (writeMember(base / relative, *content)) {
                ++result.written;
            } else if (errno != 0) {
                result.failure = "cannot unpack " + entry.name + ": " + std::strerror(errno);
                break;
            }
        }
    } catch (const std::exception&) {
        // A package that cannot be opened or read further unpacks no more.
    }
    return result;
}

std::string FindUpdateFile(const std::string& folder) {
    // Hidden and system files count. With several matches, the first entry in the unsorted listing
    // wins.
    const QDir dir(QString::fromStdString(folder), QStringLiteral("update.*.dat"), QDir::Unsorted,
                   QDir::Files | QDir::Hidden | QDir::System);
    const QStringList names = dir.entryList();
    return names.isEmpty() ? std::string() : dir.filePath(names.constFirst()).toStdString();
}

std::vector<std::string> ReadTextLines(const std::string& path, std::size_t maxBytes) {
    QFile file(QString::fromStdString(path));
    QByteArray data;
    if (file.open(QIODevice::ReadOnly))
        data = file.size() <= static_cast<qint64>(std::min<std::size_t>(maxBytes, INT64_MAX))
                   ? file.readAll()
                   : file.read(static_cast<qint64>(maxBytes));
    // A detected byte-order mark decides the encoding; without one the local 8-bit encoding is
    // used.
    const auto bom = QStringConverter::encodingForData(data);
    QString text;
    if (bom) {
        QStringDecoder decoder(*bom);  // takes the byte-order mark out
        text = decoder(data);
    } else {
        text = QString::fromLocal8Bit(data);
    }
    std::vector<std::string> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n') continue;
        lines.push_back(text.mid(start, i - start).toStdString());
        // CRLF counts as one break, and a lone CR or LF ends a line too. "a\r\nb\n\nc" gives "a",
        // "b", "", "c", and a final break adds no empty line.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.mid(start).toStdString());
    return lines;
}

// Zero lines give 0; i = 3 and n = 8 give 37.
int UpdateProgressPercent(std::size_t i, std::size_t n) { return n == 0 ? 0 : static_cast<int>(i * 100 / n); }

UpdateCounts ApplyUpdateLines(common::MalwareDatabase& database, const std::vector<std::string>& lines,
                              const std::function<void(int percent)>& progress,
                              const std::function<void()>& stored) {
    UpdateCounts counts;
    const std::size_t n = lines.size();
    // Starting at 1 leaves the first line unapplied.
    for (std::size_t i = 1; i < n; ++i) {
        // Reported before each record, so the last value is (n-1)*100/n, below 100.
        progress(UpdateProgressPercent(i, n));
        switch (common::ApplyUpdateRecord(database, common::SplitUpdateLine(lines[i]))) {
            case common::UpdateResult::Added:
                ++counts.added;
                stored();
                break;
            // A change is stored but not counted; a removal is counted but does not call stored.
            case common::UpdateResult::Changed: stored(); break;
            case common::UpdateResult::Removed: ++counts.removed; break;
            case common::UpdateResult::Ignored: break;
        }
    }
    return counts;
}

UpdateCounts ApplyUpdateFile(const std::string& databaseFile, const std::string& password,
                             const std::vector<std::string>& lines, const std::string& newVersion,
                             const std::function<void(int percent)>& progress, const std::function<void()>& stored) {
    common::MalwareDatabaseReplacement replacement(databaseFile, password);
    UpdateCounts counts;
    try {
        counts = ApplyUpdateLines(replacement.database(), lines, progress, stored);
    } catch (...) {
        try {
            // Records applied before the failure are still published, then the original exception
            // continues.
            replacement.publish();
        } catch (const std::exception&) {
            // Nothing stored to put in place (a failed write rolled it back).
        }
        throw;
    }
    // The version is set only after every line has been applied, and only when one is given.
    if (!newVersion.empty()) replacement.database().setVersion(newVersion);
    replacement.publish();
    return counts;
}

}  // namespace scanner
