#pragma once
// Our ZIP module on zlib: validity test, empty archive creation, a reader
// that lists members in central-directory order and extracts one member into
// memory with a size bound, progress and cancel (classic PKZIP decryption
// when given a password), and a writer that rewrites an archive safely.
// Reads archives appended to a program (self-extracting files) and ZIP64;
// writes classic archives only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::zip {

class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Entry {
    // Stored path and file name as UTF-8: from the Unicode Path extra field
    // when its CRC matches, else UTF-8 when flagged (or valid UTF-8 written on
    // a non-DOS host), else code page 437.
    std::string name;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;  // 0 stored, 8 deflate
    std::uint16_t flags = 0;
    std::uint64_t localHeaderOffset = 0;  // absolute offset in the file (after any program prefix)
    std::uint32_t dosDateTime = 0;
    std::uint32_t externalAttributes = 0;
    std::vector<std::uint8_t> centralExtra;  // the central header's extra field, raw
    std::uint8_t madeByHost = 0;             // host system of "version made by" (3: Unix)
    bool encrypted() const { return (flags & 1u) != 0; }
    bool isDirectory() const { return !name.empty() && name.back() == '/'; }
    // A symbolic link stored by a Unix host (file type in the high 16 bits).
    bool isSymlink() const { return madeByHost == 3 && ((externalAttributes >> 16) & 0170000u) == 0120000u; }
};

// Percent 0..100; return true to cancel.
using ProgressFn = std::function<bool(int percent)>;

// True when the file holds a ZIP archive whose central directory can be read
// (also behind a program prefix). A missing or unreadable file is not valid.
bool isValidArchive(const std::string& path);

// Creates (or replaces) an empty archive: a lone end-of-central-directory
// record, written to a temporary file that is then renamed. Throws ZipError.
void createEmptyArchive(const std::string& path);

class Reader {
public:
    // Throws ZipError when the file is no valid archive.
    explicit Reader(const std::string& path);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Every central-directory entry in directory order, directory entries
    // (names ending in "/") included. Read as tolerantly as common extractors
    // read: the entry count is not trusted, a ZIP64 field too short for the
    // values its header marks, or whose length runs past the extra block,
    // gives what it holds (a value it lacks stays 0xFFFFFFFF), and when the
    // file holds several end records the
    // entries of each of their directories are listed (an entry listed
    // before, same name and header, once).
    const std::vector<Entry>& entries() const;

    // Inflates one member into memory. The central header's flags, method,
    // CRC and compressed size count; the local header only gives the data's
    // place. A deflated member is inflated to the end of its stream whatever
    // size is declared. Fails (nullopt) for an encrypted member (no password
    // is given), an unsupported method, damaged data, a CRC mismatch, content
    // beyond maxSize, data outside the file or reaching into the central
    // directory, a cancel from the progress callback (percent of the
    // compressed data read), or a throw from it. Never holds more than
    // maxSize + 1 bytes of content. Never throws; safe to call from several
    // threads.
    std::optional<std::vector<std::uint8_t>> extract(std::size_t index, std::uint64_t maxSize,
                                                     const ProgressFn& progress = {}) const;

    // As extract() above; an encrypted member (classic PKZIP) is decrypted
    // with password. A wrong password fails that member: the header's check
    // byte and then the CRC decide, never garbage delivered. A member that is
    // not encrypted extracts as above.
    std::optional<std::vector<std::uint8_t>> extract(std::size_t index, std::uint64_t maxSize,
                                                     const ProgressFn& progress, std::string_view password) const;

private:
    std::optional<std::vector<std::uint8_t>> extractMember(std::size_t index, std::uint64_t maxSize,
                                                           const ProgressFn& progress,
                                                           std::optional<std::string_view> password) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

struct NewMember {
    // Stored name as given ("/" separators): written in code page 437 when
    // every character has a place there, else as UTF-8 under the UTF-8 flag.
    std::string name;
    std::vector<std::uint8_t> content;
    std::uint32_t dosDateTime = 0;
    // Low byte: DOS attributes; high 16 bits: a Unix mode (the header then
    // names Unix as the host).
    std::uint32_t externalAttributes = 0;
    std::vector<std::uint8_t> extra;  // extra field(s), in local and central header
};

struct WriteOptions {
    std::string password;  // empty: not encrypted
    int level = 1;         // Deflate level, 0..9
};

// Rewrites the archive at path: every existing entry whose name is neither
// in remove nor the name of an added member is copied raw (no
// recompression); then the added members are deflated at the level,
// encrypted with classic PKZIP when a password is set, and appended (of two
// added members with one name the later wins). The new archive is written
// to a temporary file in the same folder, flushed to disk, renamed over the
// old one, and the folder flushed: a failure or crash at any moment leaves
// the old archive whole. A missing archive is created. Anything that would
// need ZIP64 (a size or offset of 4 GiB or more, more than 65,535 entries)
// is refused before the file is touched. progress: percent of the bytes
// written; returning true cancels. Throws ZipError on every failure,
// a cancel included.
void updateArchive(const std::string& path, const std::vector<std::string>& remove,
                   const std::vector<NewMember>& add, const WriteOptions& options, const ProgressFn& progress = {});

}  // namespace platform::zip
