#include "scanner/core/quarantine_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/file_lock.h"
#include "platform/zip_archive.h"
#include "scanner/core/quarantine_list.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
namespace zip = platform::zip;

constexpr std::uint16_t kUnicodeNameId = 0x554E;
constexpr std::uint8_t kUnicodeNameTag[4] = {0x4E, 0x55, 0x43, 0x58};
constexpr std::uint32_t kDosReadOnly = 0x01;
constexpr std::uint32_t kDosArchive = 0x20;
constexpr std::uint64_t kClassicLimit = 0xFFFFFFFFu;

struct Stored {
    QuarantineEntry entry;
    std::string headerName;
    std::size_t index = 0;
};

std::uint32_t ReadLe(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

void AppendLe(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The name held by a sound 0x554E field of the extra data.
std::optional<std::string> UnicodeName(const std::vector<std::uint8_t>& extra) {
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint32_t id = ReadLe(extra, at, 2);
        const std::size_t size = ReadLe(extra, at + 2, 2);
        const std::size_t data = at + 4;
        if (data + size > extra.size()) break;
        if (id == kUnicodeNameId && size >= 8 && std::equal(kUnicodeNameTag, kUnicodeNameTag + 4, &extra[data])) {
            const std::size_t count = ReadLe(extra, data + 4, 4);
            if (size != 8 + 2 * count) return std::nullopt;
            std::u16string units;
            for (std::size_t i = 0; i < count; ++i)
                units += static_cast<char16_t>(ReadLe(extra, data + 8 + 2 * i, 2));
            return QString::fromStdU16String(units).toStdString();
        }
        at = data + size;
    }
    return std::nullopt;
}

std::vector<Stored> ListStored(const zip::Reader& reader) {
    std::vector<Stored> stored;
    const auto& entries = reader.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].isDirectory()) continue;
        const auto unicode = UnicodeName(entries[i].centralExtra);
        stored.push_back({{unicode.value_or(entries[i].name), entries[i].dosDateTime}, entries[i].name, i});
    }
    return stored;
}

std::optional<Stored> FindStored(const std::vector<Stored>& stored, const std::string& name) {
    for (const auto& s : stored)
        if (s.entry.name == name) return s;
    return std::nullopt;
}

std::uint32_t ExternalAttributes(const struct stat& st) {
    const bool readOnly = (st.st_mode & 0222) == 0;
    return static_cast<std::uint32_t>(st.st_mode & 0xFFFF) << 16 | kDosArchive | (readOnly ? kDosReadOnly : 0);
}

// The mode to give a restored file: the stored Unix one, else from the DOS
// read-only bit.
mode_t RestoredMode(std::uint32_t attributes) {
    const mode_t unixMode = static_cast<mode_t>(attributes >> 16);
    if (S_ISREG(unixMode)) return unixMode & 07777;
    return (attributes & kDosReadOnly) ? 0444 : 0644;
}

std::string ErrorText(int error) { return std::strerror(error); }

// Writes content to a new file beside target, sets its mode and time,
// flushes it and renames it over target (also over a read-only file).
// The error text, or empty on success.
std::string WriteRestoredFile(const std::string& target, const std::vector<std::uint8_t>& content, mode_t mode,
                              const QDateTime& lastWrite) {
    std::error_code ec;
    fs::create_directories(fs::path(target).parent_path(), ec);
    if (ec) return ec.message();
    const std::string temp = target + ".restore" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return ErrorText(errno);
    std::size_t done = 0;
    int error = 0;
    while (done < content.size() && error == 0) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n > 0) done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR) error = errno;
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {lastWrite.isValid() ? lastWrite.toSecsSinceEpoch() : 0,
                                                 lastWrite.isValid() ? 0 : UTIME_OMIT}};
    if (error == 0 && (::fchmod(fd, mode) != 0 || ::futimens(fd, times) != 0 || ::fsync(fd) != 0)) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        return ErrorText(error);
    }
    return {};
}

}  // namespace

std::vector<std::uint8_t> UnicodeNameField(const std::string& name) {
    const std::u16string units = QString::fromStdString(name).toStdU16String();
    std::vector<std::uint8_t> field;
    AppendLe(field, kUnicodeNameId, 2);
    AppendLe(field, static_cast<std::uint32_t>(8 + 2 * units.size()), 2);
    field.insert(field.end(), std::begin(kUnicodeNameTag), std::end(kUnicodeNameTag));
    AppendLe(field, static_cast<std::uint32_t>(units.size()), 4);
    for (const char16_t unit : units) AppendLe(field, unit, 2);
    return field;
}

bool IsRestorableName(const std::string& name) {
    if (!name.starts_with('/') || name.size() < 2) return false;
    for (const char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\') return false;
    std::size_t start = 1;
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        const std::string_view part(name.data() + start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

QuarantineArchive::QuarantineArchive(std::string path, std::string password)
    : path_(std::move(path)), password_(std::move(password)), lock_(std::make_unique<platform::FileLock>(path_ + ".lock")) {
    if (!writable() || zip::isValidArchive(path_)) return;
    std::error_code ignored;
    fs::remove(path_, ignored);
    zip::createEmptyArchive(path_);
}

QuarantineArchive::~QuarantineArchive() = default;

bool QuarantineArchive::writable() const { return lock_->held(); }

void QuarantineArchive::requireWritable() const {
    if (!writable()) throw zip::ZipError(path_ + " is open for reading only: another program writes it");
}

std::function<bool(int percent)> QuarantineArchive::progress() const {
    return [this](int percent) {
        if (onProgress) onProgress(percent);
        return false;
    };
}

void QuarantineArchive::failed(const std::string& file, const std::string& error) const {
    if (onFailure) onFailure(file, error);
}

std::vector<QuarantineEntry> QuarantineArchive::entries() const {
    std::vector<QuarantineEntry> result;
    try {
        for (auto& stored : ListStored(zip::Reader(path_))) result.push_back(std::move(stored.entry));
    } catch (const zip::ZipError&) {
    }
    return result;
}

void QuarantineArchive::move(const std::string& path) {
    requireWritable();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return;
    const std::string name = fs::absolute(path, ec).lexically_normal().string();
    if (onStoreFile) onStoreFile(name);

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failed(name, ErrorText(errno));
    if (static_cast<std::uint64_t>(st.st_size) >= kClassicLimit) return failed(name, "too large for the archive");
    std::ifstream in(path, std::ios::binary);
    if (!in) return failed(name, "cannot be opened");
    std::vector<std::uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return failed(name, "cannot be read");

    zip::NewMember member{name, std::move(content), DosDateTimeOf(st.st_mtime), ExternalAttributes(st),
                          UnicodeNameField(name)};
    try {
        zip::updateArchive(path_, {}, {member}, {password_, 1}, progress());
    } catch (const zip::ZipError& e) {
        return failed(name, e.what());
    }
    // On this platform a file's own attributes never keep it from being
    // deleted, so one try decides.
    if (!fs::remove(path, ec)) failed(name, ec.message());
}

QuarantineArchive::RestoreResult QuarantineArchive::restore(const std::string& name) {
    requireWritable();  // the entry must go once its file is written
    std::optional<zip::Reader> reader;
    try {
        reader.emplace(path_);
    } catch (const zip::ZipError& e) {
        failed(name, e.what());
        return RestoreResult::Failed;
    }
    const auto stored = FindStored(ListStored(*reader), name);
    if (!stored) return RestoreResult::Missing;
    if (!IsRestorableName(name)) {
        failed(name, "refused: the name is no plain absolute path");
        return RestoreResult::Refused;
    }
    const zip::Entry& entry = reader->entries()[stored->index];
    const auto content = reader->extract(stored->index, entry.uncompressedSize, progress(), password_);
    if (!content) {
        failed(name, "damaged data or wrong password");
        return RestoreResult::Failed;
    }
    if (const std::string error =
            WriteRestoredFile(name, *content, RestoredMode(entry.externalAttributes), DosDateTimeToLocal(entry.dosDateTime));
        !error.empty()) {
        failed(name, error);
        return RestoreResult::Failed;
    }
    reader.reset();
    removeStored({stored->headerName}, name);
    return RestoreResult::Restored;
}

bool QuarantineArchive::remove(const std::string& name) {
    requireWritable();
    std::vector<std::string> headerNames;
    try {
        for (const auto& stored : ListStored(zip::Reader(path_)))
            if (stored.entry.name == name) headerNames.push_back(stored.headerName);
    } catch (const zip::ZipError& e) {
        failed(name, e.what());
        return false;
    }
    return !headerNames.empty() && removeStored(headerNames, name);
}

bool QuarantineArchive::removeStored(const std::vector<std::string>& headerNames, const std::string& name) {
    try {
        zip::updateArchive(path_, headerNames, {}, {password_, 1}, progress());
    } catch (const zip::ZipError& e) {
        failed(name, e.what());
        return false;
    }
    return true;
}

}  // namespace scanner
