#include "platform/zip/central_directory.h"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>
#include <optional>

#include "platform/zip/entry_names.h"
#include "platform/zip/records.h"

namespace platform::zip::detail {
namespace {

constexpr std::uint32_t kOverflow32 = 0xFFFFFFFF;
constexpr std::uint16_t kOverflow16 = 0xFFFF;

// What the end records declare, plus where the central directory must end.
struct EndInfo {
    std::uint64_t entryCount = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t directoryOffset = 0;  // as declared, relative to the archive's start
    std::uint64_t directoryEnd = 0;     // absolute: where the (ZIP64) end record begins
};

bool signatureAt(const ReadOnlyFile& file, std::uint64_t offset, std::uint32_t signature) {
    std::array<std::uint8_t, 4> bytes{};
    return file.readAt(offset, bytes.data(), bytes.size()) && le32(bytes, 0) == signature;
}

template <std::size_t N>
std::array<std::uint8_t, N> readRecord(const ReadOnlyFile& file, std::uint64_t offset, std::uint32_t signature) {
    std::array<std::uint8_t, N> bytes{};
    if (!file.readAt(offset, bytes.data(), N) || le32(bytes, 0) != signature) throw ZipError("damaged end record");
    return bytes;
}

// The end record closest to the end whose comment reaches exactly the end of
// the file; else the last one whose comment fits inside the file.
std::uint64_t findEndRecord(const ReadOnlyFile& file) {
    if (file.size() < kEndSize) throw ZipError("file too small for an archive");
    const std::uint64_t windowSize = std::min<std::uint64_t>(file.size(), kEndSize + kMaxCommentSize);
    const std::uint64_t windowStart = file.size() - windowSize;
    std::vector<std::uint8_t> window(windowSize);
    if (!file.readAt(windowStart, window.data(), window.size())) throw ZipError("cannot read the archive's end");
    std::optional<std::uint64_t> fallback;
    for (std::size_t at = window.size() - kEndSize + 1; at-- > 0;) {
        if (le32(window, at) != kEndSignature) continue;
        const std::uint64_t commentEnd = at + kEndSize + le16(window, at + 20);
        if (commentEnd == window.size()) return windowStart + at;
        if (commentEnd < window.size() && !fallback) fallback = windowStart + at;
    }
    if (!fallback) throw ZipError("no end of central directory record");
    return *fallback;
}

// The ZIP64 end record named by the locator; for an archive behind a
// prefix the stated offset is off, so the spot just before the locator is
// tried as well.
EndInfo readZip64End(const ReadOnlyFile& file, std::uint64_t locatorOffset) {
    const auto locator = readRecord<kZip64LocatorSize>(file, locatorOffset, kZip64LocatorSignature);
    if (le32(locator, 4) != 0 || le32(locator, 16) > 1) throw ZipError("spanned archives are not supported");
    for (const std::uint64_t offset :
         {le64(locator, 8), locatorOffset - std::min<std::uint64_t>(locatorOffset, kZip64EndSize)}) {
        if (offset > locatorOffset || locatorOffset - offset < kZip64EndSize ||
            !signatureAt(file, offset, kZip64EndSignature))
            continue;
        const auto record = readRecord<kZip64EndSize>(file, offset, kZip64EndSignature);
        if (le32(record, 16) != 0 || le32(record, 20) != 0 || le64(record, 24) != le64(record, 32))
            throw ZipError("spanned archives are not supported");
        return {le64(record, 32), le64(record, 40), le64(record, 48), offset};
    }
    throw ZipError("ZIP64 end record not found");
}

EndInfo readEnd(const ReadOnlyFile& file) {
    const std::uint64_t endOffset = findEndRecord(file);
    if (endOffset >= kZip64LocatorSize && signatureAt(file, endOffset - kZip64LocatorSize, kZip64LocatorSignature))
        return readZip64End(file, endOffset - kZip64LocatorSize);
    const auto record = readRecord<kEndSize>(file, endOffset, kEndSignature);
    if (le16(record, 4) != 0 || le16(record, 6) != 0 || le16(record, 8) != le16(record, 10))
        throw ZipError("spanned archives are not supported");
    return {le16(record, 10), le32(record, 12), le32(record, 16), endOffset};
}

// Where the central directory starts in the file. The declared offset is
// used when a directory header is found there; otherwise the archive sits
// behind a prefix and the directory is the one that ends at the end record.
std::uint64_t directoryStart(const ReadOnlyFile& file, const EndInfo& end) {
    const bool declaredFits =
        end.directoryOffset <= end.directoryEnd && end.directorySize <= end.directoryEnd - end.directoryOffset;
    if (declaredFits && (end.entryCount == 0 || signatureAt(file, end.directoryOffset, kCentralHeaderSignature)))
        return end.directoryOffset;
    if (end.directorySize > end.directoryEnd) throw ZipError("central directory larger than the file");
    return end.directoryEnd - end.directorySize;
}

// Moves the offsets stored in the archive by the difference between the
// directory's actual and declared start (the length of a program prefix).
// An offset that cannot exist becomes the maximum value.
struct OffsetShift {
    std::uint64_t actualStart = 0;
    std::uint64_t declaredStart = 0;
    std::uint64_t apply(std::uint64_t offset) const {
        constexpr std::uint64_t kImpossible = std::numeric_limits<std::uint64_t>::max();
        if (actualStart >= declaredStart) {
            const std::uint64_t shift = actualStart - declaredStart;
            return offset > kImpossible - shift ? kImpossible : offset + shift;
        }
        const std::uint64_t shift = declaredStart - actualStart;
        return offset < shift ? kImpossible : offset - shift;
    }
};

// Fills the sizes and offset that the fixed header marks as overflowed from
// the ZIP64 extra field, in the order the format gives them.
void applyZip64Extra(Entry& entry, std::uint32_t& diskStart, Bytes extra) {
    const bool needUncompressed = entry.uncompressedSize == kOverflow32;
    const bool needCompressed = entry.compressedSize == kOverflow32;
    const bool needOffset = entry.localHeaderOffset == kOverflow32;
    const bool needDisk = diskStart == kOverflow16;
    if (!needUncompressed && !needCompressed && !needOffset && !needDisk) return;
    const auto field = findExtraField(extra, kZip64ExtraId);
    if (!field) throw ZipError("missing ZIP64 extra field");
    std::size_t at = 0;
    auto take = [&](std::size_t width) {
        if (field->size() - at < width) throw ZipError("short ZIP64 extra field");
        const std::uint64_t value = width == 8 ? le64(*field, at) : le32(*field, at);
        at += width;
        return value;
    };
    if (needUncompressed) entry.uncompressedSize = take(8);
    if (needCompressed) entry.compressedSize = take(8);
    if (needOffset) entry.localHeaderOffset = take(8);
    if (needDisk) diskStart = static_cast<std::uint32_t>(take(4));
}

std::vector<Entry> readEntries(const ReadOnlyFile& file, const EndInfo& end, std::uint64_t start,
                               std::vector<std::uint64_t>& headerOffsets) {
    // Every header takes at least its fixed part: a count that cannot fit is
    // refused before anything is allocated for it.
    if (end.entryCount > end.directorySize / kCentralHeaderSize) throw ZipError("entry count exceeds the directory");
    const OffsetShift shift{start, end.directoryOffset};
    const std::uint64_t directoryEnd = start + end.directorySize;
    std::vector<Entry> entries;
    std::array<std::uint8_t, kCentralHeaderSize> header{};
    std::vector<std::uint8_t> variable;
    std::uint64_t at = start;
    for (std::uint64_t i = 0; i < end.entryCount; ++i) {
        if (directoryEnd - at < kCentralHeaderSize || !file.readAt(at, header.data(), header.size()) ||
            le32(header, 0) != kCentralHeaderSignature)
            throw ZipError("damaged central directory");
        const std::size_t nameLength = le16(header, 28);
        const std::size_t extraLength = le16(header, 30);
        const std::size_t commentLength = le16(header, 32);
        variable.resize(nameLength + extraLength + commentLength);
        if (directoryEnd - at - kCentralHeaderSize < variable.size() ||
            !file.readAt(at + kCentralHeaderSize, variable.data(), variable.size()))
            throw ZipError("damaged central directory");
        const Bytes name = Bytes(variable).first(nameLength);
        const Bytes extra = Bytes(variable).subspan(nameLength, extraLength);

        Entry entry;
        entry.flags = le16(header, 8);
        entry.method = le16(header, 10);
        entry.dosDateTime = (static_cast<std::uint32_t>(le16(header, 14)) << 16) | le16(header, 12);
        entry.crc32 = le32(header, 16);
        entry.compressedSize = le32(header, 20);
        entry.uncompressedSize = le32(header, 24);
        entry.localHeaderOffset = le32(header, 42);
        entry.externalAttributes = le32(header, 38);
        entry.centralExtra.assign(extra.begin(), extra.end());
        entry.madeByHost = header[5];
        std::uint32_t diskStart = le16(header, 34);
        applyZip64Extra(entry, diskStart, extra);
        if (diskStart != 0) throw ZipError("spanned archives are not supported");
        entry.localHeaderOffset = shift.apply(entry.localHeaderOffset);
        entry.name = decodeEntryName(name, entry.flags, /*madeByHost=*/header[5], extra);
        entries.push_back(std::move(entry));
        headerOffsets.push_back(at);
        at += kCentralHeaderSize + variable.size();
    }
    if (directoryEnd - at >= 4 && signatureAt(file, at, kCentralHeaderSignature))
        throw ZipError("more directory headers than the entry count");
    return entries;
}

std::vector<std::uint64_t> extentLimits(const std::vector<Entry>& entries, std::uint64_t directoryStart) {
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::stable_sort(order, {}, [&](std::size_t i) { return entries[i].localHeaderOffset; });
    std::vector<std::uint64_t> limits(entries.size(), 0);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::uint64_t offset = entries[order[k]].localHeaderOffset;
        const bool sharedWithPrevious = k > 0 && entries[order[k - 1]].localHeaderOffset == offset;
        const bool sharedWithNext = k + 1 < order.size() && entries[order[k + 1]].localHeaderOffset == offset;
        if (sharedWithPrevious || sharedWithNext || offset >= directoryStart) continue;
        limits[order[k]] =
            k + 1 < order.size() ? std::min(entries[order[k + 1]].localHeaderOffset, directoryStart) : directoryStart;
    }
    return limits;
}

}  // namespace

Directory readDirectory(const ReadOnlyFile& file) {
    const EndInfo end = readEnd(file);
    const std::uint64_t start = directoryStart(file, end);
    Directory directory;
    directory.entries = readEntries(file, end, start, directory.centralHeaderOffsets);
    directory.extentLimits = extentLimits(directory.entries, start);
    return directory;
}

}  // namespace platform::zip::detail
