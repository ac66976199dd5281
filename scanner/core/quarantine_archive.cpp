/*
 * Keeps quarantined files as password-protected members of one ZIP archive, and moves them in,
 * writes them back out or deletes them. Each stored file has two names: its exact file-system
 * bytes, carried as UTF-16 in the 0x554E extra field, and a header name that is always valid
 * UTF-8. ListStored pairs the two names with the member's index, and each deletion passes header
 * names to updateArchive. The constructor takes the lock and, while it holds it, makes sure a
 * valid archive exists; move, restore and remove need that lock, while entries only reads. Each
 * failure goes through failed(), which keeps the reason and calls onFailure.
 */
#include "scanner/core/quarantine_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>
#include <set>
#include <unordered_map>

#include "platform/file_lock.h"
#include "platform/file_util.h"
#include "platform/read_only_file.h"
#include "platform/zip_archive.h"
#include "scanner/core/quarantine_list.h"

namespace scanner {
namespace {

namespace zip = platform::zip;

constexpr std::uint16_t kUnicodeNameId = 0x554E;
constexpr std::uint8_t kUnicodeNameTag[4] = {0x4E, 0x55, 0x43, 0x58};
constexpr std::uint32_t kDosReadOnly = 0x01;
constexpr std::uint32_t kDosArchive = 0x20;
constexpr char16_t kEscapedByte = 0xDC00;  // + the byte: a byte that is no part of valid UTF-8
constexpr char32_t kReplacement = 0xFFFD;

// One file member as listed: entry holds the exact name and DOS time, headerName the name
// updateArchive deletes by, and index the member's position in the reader's full entry list,
// directories included, so it can go straight to extract.
struct Stored {
    QuarantineEntry entry;
    std::string headerName;
    std::size_t index = 0;
};

// Reads size bytes starting at at as a little-endian number; bytes 0x34 0x12 with size 2 give
// 0x1234. The caller must keep at + size within the vector.
std::uint32_t ReadLe(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// Appends the low size bytes of value, least significant first: 0x1234 with size 2 appends 0x34,
// then 0x12.
void AppendLe(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Picks one to four bytes by the code point's range; U+00E9 gives 0xC3 0xA9. Callers here pass
// values up to U+10FFFF only.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point of the valid UTF-8 sequence at text[at] and its length;
// length 0 when no valid sequence starts there.
std::pair<char32_t, std::size_t> DecodeUtf8(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char first = byte(0);
    if (first < 0x80) return {first, 1};
    // The lead byte alone sets the length; a continuation byte (0x80..0xBF) as lead gives 0, and a
    // sequence that would run past the end of text is refused.
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return {0, 0};
    // Keeps the lead byte's payload bits: for 0xC3 with length 2 the mask is 0x1F and c starts at
    // 0x03, and the continuation 0xA9 then makes 0x03 << 6 | 0x29 = 0xE9.
    char32_t c = first & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0, 0};
        c = c << 6 | (byte(i) & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms (C0 80 decodes to 0, below the 0x80 a two-byte form needs), values
    // past U+10FFFF and surrogate code points.
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {0, 0};
    return {c, length};
}

// The name as UTF-16; each byte outside a valid UTF-8 sequence becomes
// kEscapedByte + byte. Calls escaped(byte) for each such byte.
template <typename Escaped>
std::u16string NameToUtf16(const std::string& name, const Escaped& escaped) {
    std::u16string units;
    for (std::size_t at = 0; at < name.size();) {
        const auto [c, length] = DecodeUtf8(name, at);
        // Only bytes 0x80..0xFF reach this branch, since every byte below 0x80 decodes alone; 0xFF
        // becomes U+DCFF. Accepted sequences never yield a surrogate, so such a unit cannot be
        // mistaken for a decoded character.
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(name[at++]);
            units += static_cast<char16_t>(kEscapedByte + byte);
            escaped(byte);
            continue;
        }
        at += length;
        // A code point above U+FFFF becomes a surrogate pair: U+1F600 less 0x10000 is 0xF600,
        // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(c);
        }
    }
    return units;
}

std::string NameFromUtf16(const std::u16string& units) {
    std::string name;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // A high surrogate followed by a low one is joined back into one code point, the reverse
        // of the split in NameToUtf16.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            AppendUtf8(name, 0x10000 + (static_cast<char32_t>(unit - 0xD800) << 10) + (units[++i] - 0xDC00));
        } else if (unit >= kEscapedByte + 0x80 && unit <= kEscapedByte + 0xFF) {
            name += static_cast<char>(unit - kEscapedByte);
        } else {
            AppendUtf8(name, unit >= 0xD800 && unit < 0xE000 ? kReplacement : unit);
        }
    }
    return name;
}

// The name the ZIP headers carry (other tools show it): valid UTF-8, so it
// reads back as written; a byte outside UTF-8 shows as U+FFFD and two hex
// digits.
std::string HeaderName(const std::string& name) {
    std::string header;
    for (std::size_t at = 0; at < name.size();) {
        const auto [c, length] = DecodeUtf8(name, at);
        if (length != 0) {
            header.append(name, at, length);
            at += length;
            continue;
        }
        static constexpr char kHex[] = "0123456789ABCDEF";
        // A raw 0xFF becomes EF BF BD followed by "FF", so two different names can share one
        // header name; move refuses such a clash.
        const auto byte = static_cast<unsigned char>(name[at++]);
        AppendUtf8(header, kReplacement);
        header += kHex[byte >> 4];
        header += kHex[byte & 0x0F];
    }
    return header;
}

// The name held by a sound 0x554E field of the extra data.
std::optional<std::string> UnicodeName(const std::vector<std::uint8_t>& extra) {
    // Walks the extra data as blocks of a two-byte id, a two-byte size and that many data bytes; a
    // block running past the end stops the walk. The field must hold exactly 8 bytes plus two per
    // unit (3 units need size 14); any other size returns nullopt, so ListStored falls back to the
    // header name.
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
            return NameFromUtf16(units);
        }
        at = data + size;
    }
    return std::nullopt;
}

// Lists the non-directory members in archive order. Because directories are skipped, a member's
// position in the result can differ from its index in reader.entries().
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

// The Unix mode goes in the high 16 bits and DOS bits in the low byte: archive always, read-only
// when no write bit is set. Mode 0100444 (0x8124) gives 0x81240021.
std::uint32_t ExternalAttributes(const struct stat& st) {
    const bool readOnly = (st.st_mode & 0222) == 0;
    return static_cast<std::uint32_t>(st.st_mode & 0xFFFF) << 16 | kDosArchive | (readOnly ? kDosReadOnly : 0);
}

// The mode to give a restored file: the stored Unix one, else from the DOS
// read-only bit.
mode_t RestoredMode(std::uint32_t attributes) {
    // 07777 drops the file-type bits and keeps the permission and special bits. When the high half
    // is not a regular-file mode (0, for one), the DOS read-only bit picks 0444 or 0644.
    const mode_t unixMode = static_cast<mode_t>(attributes >> 16);
    if (S_ISREG(unixMode)) return unixMode & 07777;
    return (attributes & kDosReadOnly) ? 0444 : 0644;
}

std::string ErrorText(int error) { return std::strerror(error); }

// Local time written as digits: year, month and day, a dash, then hour, minute and second. The
// text is empty when localtime_r fails.
std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = {};
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

// Writes the id, the size, the tag, the unit count and the units, all little-endian; a two-unit
// name gives size 8 + 4 = 12 and a 16-byte field. Escaped bytes need no care here: their
// U+DC80..U+DCFF units are written like any other unit.
std::vector<std::uint8_t> UnicodeNameField(const std::string& name) {
    const std::u16string units = NameToUtf16(name, [](unsigned char) {});
    std::vector<std::uint8_t> field;
    AppendLe(field, kUnicodeNameId, 2);
    AppendLe(field, static_cast<std::uint32_t>(8 + 2 * units.size()), 2);
    field.insert(field.end(), std::begin(kUnicodeNameTag), std::end(kUnicodeNameTag));
    AppendLe(field, static_cast<std::uint32_t>(units.size()), 4);
    for (const char16_t unit : units) AppendLe(field, unit, 2);
    return field;
}

// Tests each part between slashes, starting after the leading one; the last part ends at
// name.size(), after which start passes the end. "/a/./b" and "/a/.." fail on a part, "/" and
// "/a/" fail on the trailing slash, and an empty part as in "/a//b" passes.
bool IsRestorableName(const std::string& name) {
    if (!name.starts_with('/') || name.ends_with('/') || name.find('\0') != std::string::npos) return false;
    std::size_t start = 1;
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        const std::string_view part(name.data() + start, end - start);
        if (part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Without the lock the object stays read-only and changes nothing on disk. The O_NONBLOCK open
// only tests whether the path exists and opens, so a FIFO there cannot block; any error other than
// ENOENT throws before anything changes.
QuarantineArchive::QuarantineArchive(std::string path, std::string password)
    : path_(std::move(path)), password_(std::move(password)), lock_(std::make_unique<platform::FileLock>(path_ + ".lock")) {
    if (!writable()) return;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno != ENOENT) throw zip::ZipError("cannot open " + path_ + ": " + ErrorText(errno));
    if (fd >= 0) ::close(fd);
    // A missing file is simply created. An existing file that fails validation is first opened for
    // reading again, which tells an unreadable file (throws, and the file stays) from a readable
    // but invalid one.
    if (fd < 0 || !zip::isValidArchive(path_)) {
        // Only a file that was read and found invalid is put aside.
        if (fd >= 0 && !platform::ReadOnlyFile(path_).isOpen()) throw zip::ZipError("cannot read " + path_);
        if (fd >= 0) keepAside();
        zip::createEmptyArchive(path_);
    }
    // Rewrites keep the archive's mode: readable by its owner only.
    ::chmod(path_.c_str(), 0600);
}

QuarantineArchive::~QuarantineArchive() = default;

// Renames without replacing. When the timestamped name is taken, the loop tries it with -1, -2 and
// so on; any refusal other than EEXIST throws and leaves the file in place.
void QuarantineArchive::keepAside() {
    const std::string base = path_ + ".invalid-" + TimeStamp();
    for (int n = 0;; ++n) {
        const std::string aside = n == 0 ? base : base + "-" + std::to_string(n);
        const auto refusal = platform::files::renameNoReplace(AT_FDCWD, path_, AT_FDCWD, aside);
        if (!refusal) {
            keptAside_ = aside;
            return;
        }
        if (refusal->error != EEXIST) throw zip::ZipError("cannot put " + path_ + " aside: " + refusal->reason);
    }
}

bool QuarantineArchive::writable() const { return lock_->held(); }

void QuarantineArchive::requireWritable() const {
    if (!writable()) throw zip::ZipError(path_ + " is open for reading only: another program writes it");
}

// Adapts onProgress to updateArchive's callback, reporting each percent and returning false in
// every case.
std::function<bool(int percent)> QuarantineArchive::progress() const {
    return [this](int percent) {
        if (onProgress) onProgress(percent);
        return false;
    };
}

// lastFailure_ is mutable, so const members can record a failure too.
void QuarantineArchive::failed(const std::string& file, const std::string& error) const {
    lastFailure_ = error;
    if (onFailure) onFailure(file, error);
}

// ListStored runs to its end before the loop starts, so a ZipError leaves the result empty.
std::vector<QuarantineEntry> QuarantineArchive::entries() const {
    std::vector<QuarantineEntry> result;
    try {
        for (auto& stored : ListStored(zip::Reader(path_))) result.push_back(std::move(stored.entry));
    } catch (const zip::ZipError&) {
    }
    return result;
}

// The finding is deleted only after the archive write succeeds. A failed write leaves the file on
// disk (Failed); a failed deletion leaves both copies (NotRemoved).
QuarantineArchive::MoveResult QuarantineArchive::move(FindingFile& file) {
    requireWritable();
    const std::string& name = file.path;
    const std::string header = HeaderName(name);
    if (onStoreFile) onStoreFile(name);
    try {
        // The header name replaces the entry it names: it must be this name's own.
        if (zip::isValidArchive(path_))
            for (const auto& stored : ListStored(zip::Reader(path_)))
                if (stored.headerName == header && stored.entry.name != name) {
                    // Returns before any write, so the file stays on disk and the other entry is
                    // untouched.
                    failed(name, "the archive holds another file under the name " + header);
                    return MoveResult::Failed;
                }
        // file.content is moved into the member, so the caller must not rely on it afterwards. The
        // member's date is the file's modification time in local DOS form.
        zip::NewMember member{header, std::move(file.content), DosDateTimeOf(file.status.st_mtime),
                              ExternalAttributes(file.status), UnicodeNameField(name)};
        // The empty first list deletes nothing; the one new member is written with the archive
        // password and 1, the level the header names.
        zip::updateArchive(path_, {}, {member}, {password_, 1}, progress());
    } catch (const zip::ZipError& e) {
        failed(name, e.what());
        return MoveResult::Failed;
    }
    if (const std::string error = RemoveFinding(file); !error.empty()) {
        failed(name, error);
        return MoveResult::NotRemoved;
    }
    return MoveResult::Moved;
}

std::vector<QuarantineArchive::RestoreResult> QuarantineArchive::restore(const std::vector<std::string>& names,
                                                                          const std::set<std::string>& replaceable) {
    requireWritable();  // the entries must go once their files are written
    // Every slot starts as Missing, so a name without an entry needs no further step.
    std::vector<RestoreResult> results(names.size(), RestoreResult::Missing);
    std::vector<std::string> restored;
    {
        // The reader lives in this inner scope, so it is closed before removeStored rewrites the
        // archive.
        std::optional<zip::Reader> reader;
        try {
            reader.emplace(path_);
        } catch (const zip::ZipError& e) {
            failed(path_, e.what());
            return std::vector<RestoreResult>(names.size(), RestoreResult::Failed);
        }
        std::unordered_map<std::string, Stored> byName;
        // When two entries share an exact name, the later one in archive order wins.
        for (auto& stored : ListStored(*reader)) byName.insert_or_assign(stored.entry.name, std::move(stored));
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Reports the share of names handled before this one: the third of four names gives
            // 50.0.
            if (onProgress) onProgress(100.0 * static_cast<double>(i) / static_cast<double>(names.size()));
            const auto found = byName.find(names[i]);
            if (found == byName.end()) continue;
            // Tested only for names that have an entry, so an unsafe name that is not stored stays
            // Missing.
            if (!IsRestorableName(names[i])) {
                failed(names[i], "refused: no absolute path of a file, or a \".\" or \"..\" part");
                results[i] = RestoreResult::Refused;
                continue;
            }
            const zip::Entry& entry = reader->entries()[found->second.index];
            // The real data decides how much memory is taken, never the declared size.
            const auto content = reader->extract(found->second.index, entry.uncompressedSize, {}, password_);
            if (!content) {
                failed(names[i], "damaged data or wrong password");
                results[i] = RestoreResult::Failed;
                continue;
            }
            // An impossible stored date passes nullopt instead of a time.
            const QDateTime lastWrite = DosDateTimeToLocal(entry.dosDateTime);
            if (const auto refusal =
                    WriteFileNoFollow(names[i], *content, RestoredMode(entry.externalAttributes),
                                      lastWrite.isValid() ? std::optional(lastWrite.toSecsSinceEpoch()) : std::nullopt,
                                      replaceable.contains(names[i]))) {
                // A file already at the name that may not be replaced is not a failure: onFailure
                // is not called and the entry stays.
                if (refusal->exists) {
                    results[i] = RestoreResult::Kept;
                    continue;
                }
                failed(names[i], refusal->reason);
                results[i] = RestoreResult::Failed;
                continue;
            }
            results[i] = RestoreResult::Restored;
            // The header name is kept for the single deletion at the end. Erasing the map entry
            // makes a name given twice come out Missing the second time.
            restored.push_back(found->second.headerName);
            byName.erase(found);
        }
    }
    // Only entries whose files were written are deleted, in one call. If it fails, every Restored
    // becomes NotRemoved, since the entries stay.
    if (!restored.empty() && !removeStored(restored))
        std::ranges::replace(results, RestoreResult::Restored, RestoreResult::NotRemoved);
    return results;
}

// Maps exact names to header names from one listing, then deletes every found entry in one call.
// That call's single outcome goes to each name that had an entry; the rest stay Missing, and a
// failed listing marks every name Failed.
std::vector<QuarantineArchive::RemoveResult> QuarantineArchive::remove(const std::vector<std::string>& names) {
    requireWritable();
    std::vector<RemoveResult> results(names.size(), RemoveResult::Missing);
    std::unordered_map<std::string, std::string> headerNameOf;
    try {
        for (const auto& stored : ListStored(zip::Reader(path_))) headerNameOf[stored.entry.name] = stored.headerName;
    } catch (const zip::ZipError& e) {
        failed(path_, e.what());
        return std::vector<RemoveResult>(names.size(), RemoveResult::Failed);
    }
    std::vector<std::string> headerNames;
    for (const auto& name : names)
        if (const auto found = headerNameOf.find(name); found != headerNameOf.end()) headerNames.push_back(found->second);
    // With nothing to delete, the archive is not touched.
    if (headerNames.empty()) return results;
    const RemoveResult outcome = removeStored(headerNames) ? RemoveResult::Removed : RemoveResult::Failed;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (headerNameOf.contains(names[i])) results[i] = outcome;
    return results;
}

// The empty list of new members makes this a pure deletion; a failure reaches onFailure under the
// archive's path.
bool QuarantineArchive::removeStored(const std::vector<std::string>& headerNames) {
    try {
        zip::updateArchive(path_, headerNames, {}, {password_, 1}, progress());
    } catch (const zip::ZipError& e) {
        failed(path_, e.what());
        return false;
    }
    return true;
}

}  // namespace scanner
