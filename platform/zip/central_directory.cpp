#include "platform/zip/central_directory.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "platform/zip/entry_names.h"
#include "platform/zip/records.h"

namespace platform::zip::detail {
namespace {

constexpr std::uint32_t kOverflow32 = 0xFFFFFFFF;

// What an end record declares, plus where the central directory must end.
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
std::optional<std::array<std::uint8_t, N>> readRecord(const ReadOnlyFile& file, std::uint64_t offset,
                                                      std::uint32_t signature) {
    std::array<std::uint8_t, N> bytes{};
    if (!file.readAt(offset, bytes.data(), N) || le32(bytes, 0) != signature) return std::nullopt;
    return bytes;
}

// Every end record signature in the file's last 64 KiB and 22 bytes whose
// fixed part fits the file, the one closest to the end first. A comment
// length that runs past the end does not disqualify one.
std::vector<std::uint64_t> findEndRecords(const ReadOnlyFile& file) {
    if (file.size() < kEndSize) throw ZipError("file too small for an archive");
    const std::uint64_t windowSize = std::min<std::uint64_t>(file.size(), kEndSize + kMaxCommentSize);
    const std::uint64_t windowStart = file.size() - windowSize;
    std::vector<std::uint8_t> window(windowSize);
    if (!file.readAt(windowStart, window.data(), window.size())) throw ZipError("cannot read the archive's end");
    std::vector<std::uint64_t> found;
    for (std::size_t at = window.size() - kEndSize + 1; at-- > 0;)
        if (le32(window, at) == kEndSignature) found.push_back(windowStart + at);
    if (found.empty()) throw ZipError("no end of central directory record");
    return found;
}

// The ZIP64 end record named by the locator; for an archive behind a
// prefix the stated offset is off, so the spot just before the locator is
// tried as well.
std::optional<EndInfo> readZip64End(const ReadOnlyFile& file, std::uint64_t locatorOffset) {
    const auto locator = readRecord<kZip64LocatorSize>(file, locatorOffset, kZip64LocatorSignature);
    if (!locator || le32(*locator, 4) != 0 || le32(*locator, 16) > 1) return std::nullopt;
    for (const std::uint64_t offset :
         {le64(*locator, 8), locatorOffset - std::min<std::uint64_t>(locatorOffset, kZip64EndSize)}) {
        if (offset > locatorOffset || locatorOffset - offset < kZip64EndSize) continue;
        const auto record = readRecord<kZip64EndSize>(file, offset, kZip64EndSignature);
        if (!record || le32(*record, 16) != 0 || le32(*record, 20) != 0) continue;
        return EndInfo{le64(*record, 32), le64(*record, 40), le64(*record, 48), offset};
    }
    return std::nullopt;
}

// What the end record at endOffset declares: from its ZIP64 end record when
// one is found, then from the record itself unless it names another disk
// (a spanned archive).
std::vector<EndInfo> readEnd(const ReadOnlyFile& file, std::uint64_t endOffset) {
    const auto record = readRecord<kEndSize>(file, endOffset, kEndSignature);
    if (!record) return {};
    std::vector<EndInfo> declared;
    if (endOffset >= kZip64LocatorSize)
        if (const auto zip64 = readZip64End(file, endOffset - kZip64LocatorSize)) declared.push_back(*zip64);
    if (le16(*record, 4) == 0 && le16(*record, 6) == 0)
        declared.push_back({le16(*record, 10), le32(*record, 12), le32(*record, 16), endOffset});
    return declared;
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
// the ZIP64 extra field, in the order the format gives them, as common
// extractors read it: the values the field holds are taken, a field whose
// length runs past the extra block gives what the block holds, and a value
// it does not hold keeps the marker (a deflated member then ends where its
// stream ends; a stored one that is not encrypted is as long as its content).
// False when a marked value was not supplied.
bool applyZip64Extra(Entry& entry, Bytes extra) {
    const bool needUncompressed = entry.uncompressedSize == kOverflow32;
    const bool needCompressed = entry.compressedSize == kOverflow32;
    const bool needOffset = entry.localHeaderOffset == kOverflow32;
    if (!needUncompressed && !needCompressed && !needOffset) return true;
    Bytes field;
    for (std::size_t at = 0; extra.size() - at >= 4;) {
        const std::size_t length = le16(extra, at + 2);
        const std::size_t data = at + 4;
        if (le16(extra, at) == kZip64ExtraId) {
            field = extra.subspan(data, std::min(length, extra.size() - data));
            break;
        }
        if (length > extra.size() - data) break;
        at = data + length;
    }
    std::size_t at = 0;
    bool complete = true;
    const auto take = [&](std::uint64_t& value) {
        if (field.size() - at < 8) {
            complete = false;
            return;
        }
        value = le64(field, at);
        at += 8;
    };
    if (needUncompressed) take(entry.uncompressedSize);
    if (needCompressed) take(entry.compressedSize);
    if (needOffset) take(entry.localHeaderOffset);
    if (entry.method == 0 && !entry.encrypted() && entry.compressedSize == kOverflow32 &&
        entry.uncompressedSize != kOverflow32)
        entry.compressedSize = entry.uncompressedSize;
    return complete;
}

// One central directory as read from start up to end: every header found
// in a row, whatever count the end record gives. An entry whose ZIP64 field
// does not give every size or offset its header marks keeps the marker and
// makes the directory damaged; a header that does not fit ends the directory.
struct DirectoryPart {
    std::vector<Entry> entries;
    std::vector<std::uint64_t> headerOffsets;
    bool damaged = false;
};

DirectoryPart readEntries(const ReadOnlyFile& file, std::uint64_t start, std::uint64_t end,
                          const OffsetShift& shift) {
    DirectoryPart part;
    std::array<std::uint8_t, kCentralHeaderSize> header{};
    std::vector<std::uint8_t> variable;
    std::uint64_t at = start;
    while (end - at >= kCentralHeaderSize && file.readAt(at, header.data(), header.size()) &&
           le32(header, 0) == kCentralHeaderSignature) {
        variable.resize(std::size_t{le16(header, 28)} + le16(header, 30) + le16(header, 32));
        if (end - at - kCentralHeaderSize < variable.size() ||
            !file.readAt(at + kCentralHeaderSize, variable.data(), variable.size())) {
            part.damaged = true;
            break;
        }
        const Bytes name = Bytes(variable).first(le16(header, 28));
        const Bytes extra = Bytes(variable).subspan(name.size(), le16(header, 30));

        Entry entry;
        entry.flags = le16(header, 8);
        entry.method = le16(header, 10);
        entry.dosDateTime = (static_cast<std::uint32_t>(le16(header, 14)) << 16) | le16(header, 12);
        entry.crc32 = le32(header, 16);
        entry.compressedSize = le32(header, 20);
        entry.uncompressedSize = le32(header, 24);
        entry.localHeaderOffset = le32(header, 42);
        entry.externalAttributes = le32(header, 38);
        entry.madeByHost = header[5];
        // The disk number is not looked at: a spanned archive is refused by its end record.
        if (!applyZip64Extra(entry, extra)) part.damaged = true;
        entry.localHeaderOffset = shift.apply(entry.localHeaderOffset);
        entry.name = decodeEntryName(name, entry.flags, entry.madeByHost, extra);
        entry.centralExtra.assign(extra.begin(), extra.end());
        part.entries.push_back(std::move(entry));
        part.headerOffsets.push_back(at);
        at += kCentralHeaderSize + variable.size();
    }
    return part;
}

// Where the central directory of an end record may start: at its declared
// offset, and, for an archive behind a prefix, where a directory of the
// declared size ending at the end record would start.
std::vector<std::uint64_t> directoryStarts(const ReadOnlyFile& file, const EndInfo& end) {
    std::vector<std::uint64_t> starts;
    const auto usable = [&](std::uint64_t start) {
        return start <= end.directoryEnd && std::ranges::find(starts, start) == starts.end() &&
               (end.entryCount == 0 || signatureAt(file, start, kCentralHeaderSignature));
    };
    if (usable(end.directoryOffset)) starts.push_back(end.directoryOffset);
    if (end.directorySize <= end.directoryEnd && usable(end.directoryEnd - end.directorySize))
        starts.push_back(end.directoryEnd - end.directorySize);
    return starts;
}

// Collects the directories of every end record, the one closest to the end
// (which common extractors take) first. A directory already read, an end
// record inside a member's data (an archive stored in the archive) and
// entries already listed are passed over. At most kMaxDirectories
// directories are read, which bounds the work a file full of end records
// can cause.
class DirectoryCollector {
public:
    explicit DirectoryCollector(const ReadOnlyFile& file) : file_(file) {}

    void addEndRecord(std::uint64_t endOffset) {
        if (insideMemberData(endOffset)) return;
        for (const EndInfo& end : readEnd(file_, endOffset))
            for (const std::uint64_t start : directoryStarts(file_, end)) addDirectory(end, start);
    }

    Directory take() {
        if (!found_) throw ZipError("no readable central directory");
        return std::move(directory_);
    }

private:
    static constexpr std::size_t kMaxDirectories = 8;

    void addDirectory(const EndInfo& end, std::uint64_t start) {
        if (readStarts_.size() == kMaxDirectories || !readStarts_.insert(start).second) return;
        DirectoryPart part = readEntries(file_, start, end.directoryEnd, {start, end.directoryOffset});
        if (part.entries.empty() && end.entryCount != 0) return;
        directory_.damaged = directory_.damaged || part.damaged || found_ || part.entries.size() != end.entryCount;
        found_ = true;
        for (std::size_t i = 0; i < part.entries.size(); ++i) {
            Entry& entry = part.entries[i];
            if (!listed_.emplace(entry.localHeaderOffset, entry.name).second) continue;
            // The local header and data must lie before the directory.
            directory_.extentLimits.push_back(entry.localHeaderOffset < start ? start : 0);
            directory_.centralHeaderOffsets.push_back(part.headerOffsets[i]);
            directory_.entries.push_back(std::move(entry));
        }
    }

    bool insideMemberData(std::uint64_t offset) {
        if (rangesKnown_ < directory_.entries.size()) updateDataRanges();
        // The last range starting at or before offset; ranges before it may reach further.
        const auto after =
            std::ranges::upper_bound(dataRanges_, offset, {}, &std::pair<std::uint64_t, std::uint64_t>::first);
        const auto index = static_cast<std::size_t>(after - dataRanges_.begin());
        return index > 0 && furthestEnd_[index - 1] > offset;
    }

    // The data ranges of the entries listed so far, sorted by start, with
    // the furthest end reached up to each.
    void updateDataRanges() {
        for (; rangesKnown_ < directory_.entries.size(); ++rangesKnown_) {
            const std::uint64_t header = directory_.entries[rangesKnown_].localHeaderOffset;
            const std::uint64_t limit = directory_.extentLimits[rangesKnown_];
            std::array<std::uint8_t, kLocalHeaderSize> local{};
            if (header >= limit || !file_.readAt(header, local.data(), local.size())) continue;
            const std::uint64_t data = header + kLocalHeaderSize + le16(local, 26) + le16(local, 28);
            const std::uint64_t size = directory_.entries[rangesKnown_].compressedSize;
            dataRanges_.emplace_back(data, size < limit - std::min(limit, data) ? data + size : limit);
        }
        std::ranges::sort(dataRanges_);
        furthestEnd_.clear();
        for (const auto& range : dataRanges_)
            furthestEnd_.push_back(std::max(range.second, furthestEnd_.empty() ? 0 : furthestEnd_.back()));
    }

    const ReadOnlyFile& file_;
    bool found_ = false;
    Directory directory_;
    std::set<std::uint64_t> readStarts_;
    std::set<std::pair<std::uint64_t, std::string>> listed_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dataRanges_;
    std::vector<std::uint64_t> furthestEnd_;
    std::size_t rangesKnown_ = 0;
};

}  // namespace

Directory readDirectory(const ReadOnlyFile& file) {
    DirectoryCollector collector(file);
    for (const std::uint64_t endOffset : findEndRecords(file)) collector.addEndRecord(endOffset);
    return collector.take();
}

}  // namespace platform::zip::detail
