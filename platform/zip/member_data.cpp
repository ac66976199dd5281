#include "platform/zip/member_data.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "platform/zip/pkzip_cipher.h"
#include "platform/zip/records.h"

namespace platform::zip::detail {
namespace {

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::uint64_t kMaxInflateRoom = 1u << 20;
constexpr std::uint64_t kFirstOutput = 256 * 1024;

// Reads the member's compressed bytes chunk by chunk, decrypting them when a
// cipher is given, and reports progress by the share of them read.
class CompressedInput {
public:
    CompressedInput(const ReadOnlyFile& file, std::uint64_t offset, std::uint64_t size, const ProgressFn& progress,
                    PkzipCipher* cipher)
        : file_(file), offset_(offset), size_(size), progress_(progress), cipher_(cipher) {}

    std::uint64_t size() const { return size_; }
    bool exhausted() const { return consumed_ == size_; }

    // Reads the next chunk, at most kChunk bytes, into buffer; its length, or
    // nullopt on a read failure or a cancel.
    std::optional<std::size_t> next(std::uint8_t* buffer) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size_ - consumed_));
        if (!file_.readAt(offset_ + consumed_, buffer, length)) return std::nullopt;
        if (cipher_) cipher_->decrypt(buffer, length);
        consumed_ += length;
        if (progress_) {
            const int percent = exhausted() ? 100 : static_cast<int>(consumed_ * 100.0 / static_cast<double>(size_));
            if (progress_(percent)) return std::nullopt;
        }
        return length;
    }

private:
    const ReadOnlyFile& file_;
    std::uint64_t offset_;
    std::uint64_t size_;
    std::uint64_t consumed_ = 0;
    const ProgressFn& progress_;
    PkzipCipher* cipher_;
};

// Where the member's data starts after its local header, and the room it
// has before extentLimit. The central header decides everything else: its
// flags, method and sizes, as common extractors take them.
struct DataPlace {
    std::uint64_t offset = 0;
    std::uint64_t room = 0;
};

std::optional<DataPlace> locateData(const ReadOnlyFile& file, const Entry& entry, std::uint64_t extentLimit) {
    const std::uint64_t offset = entry.localHeaderOffset;
    if (offset >= extentLimit || extentLimit - offset < kLocalHeaderSize) return std::nullopt;
    std::array<std::uint8_t, kLocalHeaderSize> header{};
    if (!file.readAt(offset, header.data(), header.size()) || le32(header, 0) != kLocalHeaderSignature)
        return std::nullopt;
    const std::uint64_t dataOffset = offset + kLocalHeaderSize + le16(header, 26) + le16(header, 28);
    if (dataOffset > extentLimit) return std::nullopt;
    return DataPlace{dataOffset, extentLimit - dataOffset};
}

std::optional<std::vector<std::uint8_t>> readStored(CompressedInput& input, std::uint64_t limit) {
    if (input.size() > limit) return std::nullopt;
    // The compressed bytes are the content: read straight into the result.
    std::vector<std::uint8_t> out(input.size());
    std::size_t produced = 0;
    do {
        const auto length = input.next(out.data() + produced);
        if (!length) return std::nullopt;
        produced += *length;
    } while (!input.exhausted());
    return out;
}

struct InflateStream {
    z_stream stream{};
    bool ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
    ~InflateStream() {
        if (ready) inflateEnd(&stream);
    }
};

// Inflates to the end of the stream, whatever size the headers declare, into
// a buffer that grows with the real content to at most limit + 1 bytes, so
// that content beyond the limit is seen without holding more. The declared
// size only caps the first allocation: a hostile header cannot make it large.
std::optional<std::vector<std::uint8_t>> readDeflated(CompressedInput& input, std::uint64_t declaredSize,
                                                      std::uint64_t limit) {
    InflateStream inflater;
    if (!inflater.ready) return std::nullopt;
    z_stream& stream = inflater.stream;
    std::vector<std::uint8_t> out(std::min({declaredSize, limit, kFirstOutput}) + 1);
    std::array<std::uint8_t, kChunk> chunk{};
    std::uint64_t produced = 0;
    for (;;) {
        if (stream.avail_in == 0 && !input.exhausted()) {
            const auto length = input.next(chunk.data());
            if (!length) return std::nullopt;
            stream.next_in = chunk.data();
            stream.avail_in = static_cast<uInt>(*length);
        }
        if (produced == out.size()) out.resize(std::min(2 * out.size(), limit + 1));
        const auto room = static_cast<uInt>(std::min<std::uint64_t>(out.size() - produced, kMaxInflateRoom));
        stream.next_out = out.data() + produced;
        stream.avail_out = room;
        const int result = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (produced > limit) return std::nullopt;
        if (result == Z_STREAM_END) break;
        if (result != Z_OK && result != Z_BUF_ERROR) return std::nullopt;
        // Input used up while the output still had room: the stream is cut short.
        if (stream.avail_in == 0 && input.exhausted() && stream.avail_out != 0) return std::nullopt;
    }
    out.resize(produced);
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readMemberData(const ReadOnlyFile& file, const Entry& entry,
                                                        std::uint64_t extentLimit, std::uint64_t maxSize,
                                                        const ProgressFn& progress,
                                                        std::optional<std::string_view> password) {
    if (entry.encrypted() && !password) return std::nullopt;
    if (entry.flags & kFlagStrongEncryption) return std::nullopt;
    if (entry.method != kMethodStored && entry.method != kMethodDeflate) return std::nullopt;
    const auto place = locateData(file, entry, extentLimit);
    if (!place) return std::nullopt;
    // A stored member is exactly its compressed size; a deflated one ends
    // where its stream ends, so a compressed size past its room is cut to it.
    if (entry.method == kMethodStored && entry.compressedSize > place->room) return std::nullopt;
    std::uint64_t offset = place->offset;
    std::uint64_t size = std::min(entry.compressedSize, place->room);
    // The content, plus the spare byte of the inflate buffer, must fit a vector.
    const std::uint64_t limit = std::min<std::uint64_t>(maxSize, std::vector<std::uint8_t>().max_size() - 1);
    std::optional<PkzipCipher> cipher;
    if (entry.encrypted()) {
        // A wrong password shows in the header's check byte (1 in 256 passes it; the CRC catches those).
        std::array<std::uint8_t, kEncryptionHeaderSize> header{};
        if (size < header.size() || !file.readAt(offset, header.data(), header.size())) return std::nullopt;
        cipher.emplace(*password);
        cipher->decrypt(header.data(), header.size());
        if (header.back() != encryptionCheckByte(entry.flags, entry.crc32, entry.dosDateTime)) return std::nullopt;
        offset += header.size();
        size -= header.size();
    }
    CompressedInput input(file, offset, size, progress, cipher ? &*cipher : nullptr);
    auto content = entry.method == kMethodStored ? readStored(input, limit)
                                                 : readDeflated(input, entry.uncompressedSize, limit);
    if (!content || crc32_z(0, content->data(), content->size()) != entry.crc32) return std::nullopt;
    return content;
}

}  // namespace platform::zip::detail
