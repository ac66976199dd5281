/*
 * Implements the archive API over a read-only file and a central directory that is read once, when
 * a Reader is built. Extraction locates member data through each entry and its matching extent
 * limit from that directory. isValidArchive builds a Reader and reports whether construction
 * threw. createEmptyArchive writes nothing but an end-of-central-directory record through
 * files::replaceContent.
 */
#include "platform/zip_archive.h"

#include "platform/file_util.h"
#include "platform/read_only_file.h"
#include "platform/zip/central_directory.h"
#include "platform/zip/member_data.h"
#include "platform/zip/records.h"

namespace platform::zip {

namespace {

detail::Directory readOpenedDirectory(const ReadOnlyFile& file, const std::string& path) {
    // Checking openness first means an unopenable path gets a ZipError that names it.
    if (!file.isOpen()) throw ZipError("cannot open " + path);
    return detail::readDirectory(file);
}

}  // namespace

struct Reader::Impl {
    // file is declared before directory, so it is constructed first and is already open when
    // readOpenedDirectory reads it.
    explicit Impl(const std::string& path) : file(path), directory(readOpenedDirectory(file, path)) {}
    ReadOnlyFile file;
    detail::Directory directory;
};

bool isValidArchive(const std::string& path) {
    try {
        Reader reader(path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void createEmptyArchive(const std::string& path) {
    // Every field after the signature is zero: no entries, a directory of size and offset 0, and
    // no comment.
    std::string record(detail::kEndSize, '\0');
    record.replace(0, 4, "PK\x05\x06");
    try {
        files::replaceContent(path, record);
    } catch (const std::runtime_error&) {
        throw ZipError("cannot create the archive " + path);
    }
}

Reader::Reader(const std::string& path) : impl_(std::make_unique<Impl>(path)) {}

Reader::~Reader() = default;

const std::vector<Entry>& Reader::entries() const { return impl_->directory.entries; }

std::optional<std::vector<std::uint8_t>> Reader::extract(std::size_t index, std::uint64_t maxSize,
                                                         const ProgressFn& progress) const {
    return extractMember(index, maxSize, progress, std::nullopt);
}

std::optional<std::vector<std::uint8_t>> Reader::extract(std::size_t index, std::uint64_t maxSize,
                                                         const ProgressFn& progress,
                                                         std::string_view password) const {
    return extractMember(index, maxSize, progress, password);
}

std::optional<std::vector<std::uint8_t>> Reader::extractMember(std::size_t index, std::uint64_t maxSize,
                                                               const ProgressFn& progress,
                                                               std::optional<std::string_view> password) const {
    const auto& directory = impl_->directory;
    // An out-of-range index fails like a damaged member instead of throwing.
    if (index >= directory.entries.size()) return std::nullopt;
    try {
        // extentLimits is indexed in step with entries, so both describe the same member.
        return detail::readMemberData(impl_->file, directory.entries[index], directory.extentLimits[index], maxSize,
                                      progress, password);
    } catch (...) {
        // Out of memory, or a failure thrown by the progress callback.
        return std::nullopt;
    }
}

}  // namespace platform::zip
