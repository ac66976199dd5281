/*
 * Computes MD5 digests as upper-case hex through OpenSSL's EVP interface. Md5Digest wraps one
 * context that is restarted, fed and finished in that order. FileHasher reuses one such digest and
 * one growing buffer across files, and keeps the first bytes of each file it hashes. The free
 * functions hash a path or a buffer in one call, read a path's size with stat, and turn 32 hex
 * digits back into 16 bytes.
 */
#include "common/md5.h"

#include <algorithm>
#include <cstring>
#include <openssl/evp.h>
#include <sys/stat.h>

#include "platform/read_only_file.h"

namespace common {

namespace {

// Large enough that a system call costs little against the digest, small
// enough to stay in the processor's cache.
constexpr std::size_t kReadBlock = 256 << 10;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

// A failed fetch leaves this null, and every caller here checks for null before using it.
const EVP_MD* md5() {
    // Fetched once: an implicit fetch on every digest costs a lookup.
    static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return algorithm;
}

// Each byte gives two digits, high nibble first: 0x3C becomes "3C".
std::string hex(const unsigned char* digest, unsigned int length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(2 * length, '0');
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 0xF];
    }
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

struct Md5Digest::Context {
    DigestContext digest{EVP_MD_CTX_new()};
};

Md5Digest::Md5Digest() : context_(std::make_unique<Context>()) { restart(); }

Md5Digest::~Md5Digest() = default;

bool Md5Digest::restart() {
    // good_ is false when the fetch, the context allocation or the init failed, so a later update
    // and finish fail as well.
    good_ = md5() && context_->digest && EVP_DigestInit_ex(context_->digest.get(), md5(), nullptr) == 1;
    return good_;
}

bool Md5Digest::update(std::span<const std::uint8_t> data) {
    // Once false, good_ stays false until restart, so a single failed update makes finish return
    // empty.
    good_ = good_ && EVP_DigestUpdate(context_->digest.get(), data.data(), data.size()) == 1;
    return good_;
}

std::string Md5Digest::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!good_ || EVP_DigestFinal_ex(context_->digest.get(), digest, &length) != 1) return {};
    // Clearing good_ makes a second finish without a restart return empty instead of finalizing
    // the context twice.
    good_ = false;
    return hex(digest, length);
}

FileHasher::FileHasher(const std::atomic<bool>* stop) : stop_(stop) {}

FileHasher::~FileHasher() = default;

std::string FileHasher::hash(platform::ReadOnlyFile& file, std::int64_t limit) {
    headSize_ = 0;
    const std::uint64_t size = file.size();
    // headSize_ is cleared before any early return, so a file that is refused or fails leaves
    // head() empty. The limit is checked before anything is read.
    if (!file.isOpen() || (limit >= 0 && size > static_cast<std::uint64_t>(limit)) || !digest_.restart()) return {};
    if (size > kReadBlock) file.adviseSequential();
    // The buffer is at least kHeadSize and at most kReadBlock: a 100-byte file gets 4096 bytes, a
    // 10 MiB file gets 256 KiB. The buffer never shrinks between files.
    const auto block = static_cast<std::size_t>(std::clamp<std::uint64_t>(size, kHeadSize, kReadBlock));
    if (buffer_.size() < block) buffer_.resize(block);

    // The size when opened bounds the read: a file that grows meanwhile, or
    // one that never ends, costs no more than its size.
    std::uint64_t left = size;
    while (left > 0) {
        if (stop_ && *stop_) return {};
        // No read asks for more than left, so nothing past the size at opening is consumed.
        const std::ptrdiff_t got = file.read(buffer_.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size())));
        if (got < 0) return {};
        if (got == 0) break;  // shrunk meanwhile
        const auto count = static_cast<std::size_t>(got);
        // left equals size only before the first non-empty block, so only that block fills the
        // head. If the first read returns fewer than 4096 bytes, the head is that short.
        if (left == size) {
            headSize_ = std::min(count, kHeadSize);
            std::memcpy(head_.data(), buffer_.data(), headSize_);
        }
        if (!digest_.update(std::span(buffer_.data(), count))) return {};
        left -= count;
    }
    return digest_.finish();
}

std::int64_t GetFileSize64(const std::string& path) {
    // A symbolic link counts with its target's size; a dangling one as itself.
    struct stat info {};
    // stat follows a link. When it fails, as for a dangling link, lstat gives the link's own size.
    // When both fail the result is 0, the same as for an empty file.
    if (::stat(path.c_str(), &info) != 0 && ::lstat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

std::string GetFileMD5Hex(const std::string& path, std::int64_t limit, const std::atomic<bool>* stop) {
    platform::ReadOnlyFile file(path);
    return FileHasher(stop).hash(file, limit);
}

std::string MD5Hex(std::span<const std::uint8_t> data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // This is a one-shot digest that needs no Md5Digest context.
    if (!md5() || EVP_Digest(data.data(), data.size(), digest, &length, md5(), nullptr) != 1) return {};
    return hex(digest, length);
}

std::optional<std::array<std::uint8_t, 16>> DigestFromHex(std::string_view text) {
    std::array<std::uint8_t, 16> digest{};
    if (text.size() != 2 * digest.size()) return std::nullopt;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // For example, the digits "a0" or "A0" become the byte 0xA0.
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}

}  // namespace common
