#include "common/md5.h"

#include <algorithm>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <vector>

#include "platform/read_only_file.h"

namespace common {

namespace {

constexpr std::size_t kReadBlock = 1 << 20;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

const EVP_MD* md5() {
    // Fetched once: an implicit fetch on every digest costs a lookup.
    static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return algorithm;
}

std::string hex(const unsigned char* digest, unsigned int length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(2 * length, '0');
    for (unsigned int i = 0; i < length; ++i) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 0xF];
    }
    return text;
}

}  // namespace

std::int64_t GetFileSize64(const std::string& path) {
    // A symbolic link counts with its target's size; a dangling one as itself.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && ::lstat(path.c_str(), &info) != 0) return 0;
    return static_cast<std::int64_t>(info.st_size);
}

std::string GetFileMD5Hex(const std::string& path, std::int64_t limit) {
    const auto withinLimit = [limit](std::uint64_t size) {
        return limit < 0 || size <= static_cast<std::uint64_t>(limit);
    };
    if (!withinLimit(static_cast<std::uint64_t>(GetFileSize64(path)))) return {};
    platform::ReadOnlyFile file(path);
    // The size is checked again on the open file: it may have been replaced.
    if (!file.isOpen() || !withinLimit(file.size()) || !md5()) return {};
    file.adviseSequential();

    const DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), md5(), nullptr) != 1) return {};
    const auto bufferSize = static_cast<std::size_t>(std::clamp<std::uint64_t>(file.size(), 4096, kReadBlock));
    std::vector<unsigned char> buffer(bufferSize);
    for (;;) {
        const std::ptrdiff_t got = file.read(buffer.data(), buffer.size());
        if (got < 0) return {};
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got)) != 1) return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return {};
    return hex(digest, length);
}

std::string MD5Hex(std::span<const std::uint8_t> data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!md5() || EVP_Digest(data.data(), data.size(), digest, &length, md5(), nullptr) != 1) return {};
    return hex(digest, length);
}

}  // namespace common
