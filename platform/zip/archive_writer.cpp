// updateArchive: plans the new archive in full (kept entries located in the
// old file, added members compressed and encrypted in memory), refuses what
// would need ZIP64, and only then writes it through a replacement file.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>
#include <set>

#include "platform/read_only_file.h"
#include "platform/zip/central_directory.h"
#include "platform/zip/entry_names.h"
#include "platform/zip/pkzip_cipher.h"
#include "platform/zip/records.h"
#include "platform/zip/replacement_file.h"
#include "platform/zip_archive.h"

namespace platform::zip {
namespace {

using detail::Bytes;
using detail::le16;
using detail::le32;
using detail::put16;
using detail::put32;

// A size, offset or count equal to the 32-bit maximum is a ZIP64 marker, so every value written
// must stay strictly below it.
constexpr std::uint64_t kClassicLimit = 0xFFFFFFFF;  // sizes and offsets stay below it
// The end record stores entry counts in 16 bits.
constexpr std::size_t kMaxEntries = 0xFFFF;
constexpr std::uint16_t kVersionNeeded = 20;
// The made-by host byte is 0 for MS-DOS attributes and 3 for Unix, whose mode sits in the upper 16
// bits of the external attributes.
constexpr std::uint8_t kHostDos = 0, kHostUnix = 3;
constexpr std::uint16_t kMethodDeflate = 8;
// This is the position of the local header offset within a central header.
constexpr std::size_t kCentralOffsetField = 42;
// 1 MiB is the largest piece compressed or copied at once.
constexpr std::size_t kChunk = 1u << 20;

// One entry of the new archive. The central header's offset field is filled
// in when the entry's place is known.
struct PlannedEntry {
    // Holds the whole central header as it will be written, including its variable parts.
    std::string central;
    std::uint64_t recordSize = 0;  // local header, data and any data descriptor
    // An added member: its local header and data. A kept one: where its local
    // header and data lie in the old file, and the descriptor that follows.
    std::string local;
    std::string data;
    // A kept entry is recognised by an empty local, which an added member never has, because its
    // header holds at least the signature.
    std::uint64_t oldOffset = 0;
    std::uint64_t oldSize = 0;
    std::string descriptor;
};

[[noreturn]] void refuseZip64(const std::string& path) {
    throw ZipError("the archive " + path + " would need ZIP64 records");
}

// The old entries that stay, located in the old file.
std::vector<PlannedEntry> planKeptEntries(const ReadOnlyFile& file, const detail::Directory& directory,
                                          const std::set<std::string>& dropped, const std::string& path) {
    std::vector<PlannedEntry> kept;
    for (std::size_t i = 0; i < directory.entries.size(); ++i) {
        const Entry& entry = directory.entries[i];
        if (dropped.contains(entry.name)) continue;
        // The error is built lazily, so each failure names both the entry and the archive.
        const auto damaged = [&] { return ZipError("damaged entry " + entry.name + " in " + path); };

        std::array<std::uint8_t, detail::kCentralHeaderSize> fixed{};
        const std::uint64_t at = directory.centralHeaderOffsets[i];
        if (!file.readAt(at, fixed.data(), fixed.size())) throw damaged();
        // A marker in the stored compressed size, uncompressed size or header offset means the
        // entry relies on ZIP64, which this writer does not produce.
        if (le32(fixed, 20) == kClassicLimit || le32(fixed, 24) == kClassicLimit || le32(fixed, 42) == kClassicLimit)
            refuseZip64(path);
        PlannedEntry planned;
        // The length is the fixed part plus the name, extra field and comment lengths, so the copy
        // keeps the entry's comment and extra field as stored.
        planned.central.resize(detail::kCentralHeaderSize + le16(fixed, 28) + le16(fixed, 30) + le16(fixed, 32));
        // The header is taken verbatim; updateArchive later rewrites only its offset field.
        if (!file.readAt(at, planned.central.data(), planned.central.size())) throw damaged();

        std::array<std::uint8_t, detail::kLocalHeaderSize> local{};
        const std::uint64_t limit = directory.extentLimits[i];
        // extentLimits holds the directory start for entries that lie before it and 0 otherwise,
        // so an entry at or after its directory fails here as damaged.
        if (entry.localHeaderOffset >= limit || limit - entry.localHeaderOffset < local.size() ||
            !file.readAt(entry.localHeaderOffset, local.data(), local.size()) ||
            le32(local, 0) != detail::kLocalHeaderSignature)
            throw damaged();
        planned.oldOffset = entry.localHeaderOffset;
        // The copied record uses the local header's own name and extra lengths, which may differ
        // from the central ones. Example: a 30-byte header with an 8-byte name, no extra field and
        // 100 data bytes gives 138.
        planned.oldSize = local.size() + le16(local, 26) + le16(local, 28) + entry.compressedSize;
        if (planned.oldSize > limit - entry.localHeaderOffset) throw damaged();
        // The data descriptor is rebuilt from the central values, with a signature, so its length
        // is known without parsing the old one. The casts fit because marked sizes were refused
        // above.
        if (entry.flags & detail::kFlagDataDescriptor) {
            put32(planned.descriptor, detail::kDataDescriptorSignature);
            put32(planned.descriptor, entry.crc32);
            put32(planned.descriptor, static_cast<std::uint32_t>(entry.compressedSize));
            put32(planned.descriptor, static_cast<std::uint32_t>(entry.uncompressedSize));
        }
        // recordSize is the space the entry takes in the new archive, and it drives the offsets
        // assigned in updateArchive.
        planned.recordSize = planned.oldSize + planned.descriptor.size();
        kept.push_back(std::move(planned));
    }
    return kept;
}

// Raw Deflate of whole members, one zlib stream reset between them: its
// window and hash tables are allocated once per archive, not per member.
class Deflater {
public:
    explicit Deflater(int level) {
        // Negative window bits select raw Deflate, with no zlib header or checksum, as ZIP stores
        // it. Memory level 8 is zlib's default.
        if (deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw ZipError("invalid compression level " + std::to_string(level));
    }
    ~Deflater() { deflateEnd(&stream_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    std::string compress(const std::vector<std::uint8_t>& content) {
        // A reset keeps the allocated state but starts a fresh, independent stream, so members
        // share no history.
        if (deflateReset(&stream_) != Z_OK) throw ZipError("compression failed");
        std::string out;
        // Sized by the member: a small member must not pay for a megabyte.
        chunk_.resize(std::min<std::size_t>(kChunk, deflateBound(&stream_, content.size())));
        std::size_t consumed = 0;
        int result = Z_OK;
        do {
            // Input is fed in pieces of at most kChunk so that avail_in, a uInt, cannot overflow.
            // The last piece, or the single empty piece of an empty member, is sent with Z_FINISH.
            const std::size_t input = std::min(content.size() - consumed, kChunk);
            stream_.next_in = const_cast<std::uint8_t*>(content.data() + consumed);
            stream_.avail_in = static_cast<uInt>(input);
            consumed += input;
            const int flush = consumed == content.size() ? Z_FINISH : Z_NO_FLUSH;
            // Output is drained until deflate leaves room in the buffer, meaning it has taken all
            // it can for this flush mode.
            do {
                stream_.next_out = chunk_.data();
                stream_.avail_out = static_cast<uInt>(chunk_.size());
                result = deflate(&stream_, flush);
                out.append(reinterpret_cast<const char*>(chunk_.data()), chunk_.size() - stream_.avail_out);
            } while (stream_.avail_out == 0);
        } while (result != Z_STREAM_END && result != Z_STREAM_ERROR);
        // Only a completed stream is accepted. A stream error also ends the loop and throws here.
        if (result != Z_STREAM_END) throw ZipError("compression failed");
        return out;
    }

private:
    z_stream stream_{};
    std::vector<std::uint8_t> chunk_;
};

// Fills a header of random bytes whose last byte is the check byte, then encrypts the header and
// the data with one running cipher state. The header is placed in front of the data.
void encrypt(std::string& data, std::string_view password, std::uint8_t checkByte) {
    std::array<std::uint8_t, detail::kEncryptionHeaderSize> header{};
    std::random_device random;
    for (auto& byte : header) byte = static_cast<std::uint8_t>(random());
    header.back() = checkByte;
    detail::PkzipCipher cipher(password);
    cipher.encrypt(header.data(), header.size());
    cipher.encrypt(reinterpret_cast<std::uint8_t*>(data.data()), data.size());
    // The header becomes part of the stored bytes, so the compressed size written in both headers
    // includes it.
    data.insert(0, reinterpret_cast<const char*>(header.data()), header.size());
}

PlannedEntry planAddedMember(const NewMember& member, Deflater& deflater, const WriteOptions& options,
                             const std::string& path) {
    // The size is checked before compressing, and the stored size again after, because Deflate
    // output and the encryption header can exceed the input size.
    if (member.content.size() >= kClassicLimit) refuseZip64(path);
    const detail::EncodedName name = detail::encodeEntryName(member.name);
    // Names and extra fields have 16-bit lengths, and an empty name is refused.
    if (name.bytes.empty() || name.bytes.size() > 0xFFFF || member.extra.size() > 0xFFFF)
        throw ZipError("invalid member name or extra field: " + member.name);

    std::uint16_t flags = name.utf8 ? detail::kFlagUtf8Name : 0;
    // The CRC covers the uncompressed content and also feeds the check byte, so it is computed
    // before encryption.
    const auto crc = static_cast<std::uint32_t>(crc32_z(0, member.content.data(), member.content.size()));
    PlannedEntry planned;
    planned.data = deflater.compress(member.content);
    if (!options.password.empty()) {
        flags |= detail::kFlagEncrypted;
        encrypt(planned.data, options.password, detail::encryptionCheckByte(flags, crc, member.dosDateTime));
    }
    if (planned.data.size() >= kClassicLimit) refuseZip64(path);

    // Version needed .. extra length: the same in both headers.
    std::string shared;
    // These 26 bytes, from version needed to extra length, are identical in the local and central
    // headers, so they are built once.
    put16(shared, kVersionNeeded);
    put16(shared, flags);
    put16(shared, kMethodDeflate);
    put32(shared, member.dosDateTime);
    put32(shared, crc);
    put32(shared, static_cast<std::uint32_t>(planned.data.size()));
    put32(shared, static_cast<std::uint32_t>(member.content.size()));
    put16(shared, static_cast<std::uint32_t>(name.bytes.size()));
    put16(shared, static_cast<std::uint32_t>(member.extra.size()));
    const std::string extra(member.extra.begin(), member.extra.end());

    put32(planned.local, detail::kLocalHeaderSignature);
    planned.local += shared + name.bytes + extra;

    // A nonzero upper half of externalAttributes holds a Unix mode, giving host 3. A value below
    // 0x10000 gives 0 for DOS.
    const std::uint8_t host = (member.externalAttributes >> 16) != 0 ? kHostUnix : kHostDos;
    put32(planned.central, detail::kCentralHeaderSignature);
    // The host goes in the high byte and the version made by in the low byte.
    put16(planned.central, (host << 8) | kVersionNeeded);
    planned.central += shared;
    put16(planned.central, 0);  // comment length
    put16(planned.central, 0);  // disk
    put16(planned.central, 0);  // internal attributes
    put32(planned.central, member.externalAttributes);
    // These are bytes 42 to 45, the same position as kCentralOffsetField.
    put32(planned.central, 0);  // local header offset, set when placed
    planned.central += name.bytes + extra;

    // Added members need no data descriptor, because their sizes and CRC are known before the
    // header is written.
    planned.recordSize = planned.local.size() + planned.data.size();
    return planned;
}

// Of added members with one name, the last.
std::vector<const NewMember*> lastOfEachName(const std::vector<NewMember>& add) {
    std::vector<const NewMember*> members;
    std::set<std::string> seen;
    // Scanning from the back keeps the last of each name, and the reverse restores the order of
    // the add list. Example: the adds a, b, a' give b, a'.
    for (auto it = add.rbegin(); it != add.rend(); ++it)
        if (seen.insert(it->name).second) members.push_back(&*it);
    std::ranges::reverse(members);
    return members;
}

class ArchiveOutput {
public:
    // total is at least 1, so report never divides by zero.
    ArchiveOutput(const std::string& path, std::uint64_t total, const ProgressFn& progress)
        : file_(path), total_(std::max<std::uint64_t>(total, 1)), progress_(progress) {}

    void write(const std::string& bytes) { write(bytes.data(), bytes.size()); }

    void copy(const ReadOnlyFile& from, std::uint64_t offset, std::uint64_t size) {
        // The buffer is no larger than the range, so copying a small record stays cheap.
        std::vector<char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunk)));
        for (std::uint64_t done = 0; done < size;) {
            const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, chunk.size()));
            if (!from.readAt(offset + done, chunk.data(), length)) throw ZipError("cannot read the old archive");
            write(chunk.data(), length);
            done += length;
        }
    }

    // Reports the share written so far; a cancel throws.
    void report() {
        // Example: 300 of 1200 bytes written reports 25. A progress function that returns true
        // cancels.
        if (progress_ && progress_(static_cast<int>(written_ * 100 / total_))) throw ZipError("cancelled");
    }

    void commit() { file_.commit(); }

private:
    void write(const char* data, std::size_t size) {
        file_.write(data, size);
        written_ += size;
    }

    detail::ReplacementFile file_;
    std::uint64_t total_;
    std::uint64_t written_ = 0;
    // The progress function is referenced, not copied, so it must outlive the output.
    const ProgressFn& progress_;
};

}  // namespace

void updateArchive(const std::string& path, const std::vector<std::string>& remove,
                   const std::vector<NewMember>& add, const WriteOptions& options, const ProgressFn& progress) {
    std::error_code error;
    // A missing path starts an empty archive. An existing file that cannot be opened, or whose
    // directory is damaged, is an error.
    const bool exists = std::filesystem::exists(path, error);
    if (error) throw ZipError("cannot open " + path);
    // An empty path is used when there is no old archive.
    const ReadOnlyFile oldFile(exists ? path : std::string());
    if (exists && !oldFile.isOpen()) throw ZipError("cannot open " + path);
    const detail::Directory directory = exists ? detail::readDirectory(oldFile) : detail::Directory{};
    if (directory.damaged) throw ZipError("damaged archive " + path);

    const std::vector<const NewMember*> added = lastOfEachName(add);
    std::set<std::string> dropped(remove.begin(), remove.end());
    // Added names replace old entries of the same name, so every added name is dropped from the
    // kept ones as well.
    for (const NewMember* member : added) dropped.insert(member->name);
    const auto keptCount = std::ranges::count_if(directory.entries,
                                                 [&](const Entry& entry) { return !dropped.contains(entry.name); });
    // The count is checked before any compression, so too many entries fail without compressing
    // anything.
    if (static_cast<std::size_t>(keptCount) + added.size() > kMaxEntries) refuseZip64(path);

    // Kept entries come first in their old order, followed by the added ones.
    std::vector<PlannedEntry> entries = planKeptEntries(oldFile, directory, dropped, path);
    Deflater deflater(options.level);
    for (const NewMember* member : added) entries.push_back(planAddedMember(*member, deflater, options, path));

    std::uint64_t offset = 0;
    std::uint64_t directorySize = 0;
    // Each entry's offset is the sum of the records before it. Example: records of 138 and 200
    // bytes get offsets 0 and 138, and the directory starts at 338.
    for (PlannedEntry& entry : entries) {
        if (offset >= kClassicLimit) refuseZip64(path);
        std::string field;
        put32(field, static_cast<std::uint32_t>(offset));
        entry.central.replace(kCentralOffsetField, 4, field);
        offset += entry.recordSize;
        directorySize += entry.central.size();
    }
    // The directory's start, its size and its end must all stay below the marker, because the end
    // record holds them in 32-bit fields.
    if (offset >= kClassicLimit || directorySize >= kClassicLimit || offset + directorySize >= kClassicLimit)
        refuseZip64(path);

    std::string end;
    put32(end, detail::kEndSignature);
    put32(end, 0);  // disk numbers
    // Entries on this disk and entries in total are the same, since only one disk is written.
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put32(end, static_cast<std::uint32_t>(directorySize));
    put32(end, static_cast<std::uint32_t>(offset));
    put16(end, 0);  // comment length

    // The total is the exact final size, against which the progress shares are measured.
    ArchiveOutput output(path, offset + directorySize + end.size(), progress);
    for (const PlannedEntry& entry : entries) {
        if (entry.local.empty()) {
            // A kept entry is copied from the old file byte for byte, followed by its rebuilt
            // descriptor.
            output.copy(oldFile, entry.oldOffset, entry.oldSize);
            output.write(entry.descriptor);
        } else {
            output.write(entry.local);
            output.write(entry.data);
        }
        // Reporting once per entry lets a cancel take effect between members.
        output.report();
    }
    // Central headers follow in the same order that assigned their offsets.
    for (const PlannedEntry& entry : entries) output.write(entry.central);
    output.write(end);
    output.report();
    // The replacement is committed only after the whole archive has been written, so any throw
    // before this point leaves it uncommitted.
    output.commit();
}

}  // namespace platform::zip
