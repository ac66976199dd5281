/*
 * Writes new content into a temporary file created exclusively beside the target, gathering small
 * writes in a memory buffer. commit() flushes the buffer, copies an existing target's permission
 * bits, syncs and closes the file, renames it over the target and syncs the folder. The destructor
 * closes any open descriptor and unlinks the temporary file unless a successful rename cleared
 * temp_. write() calls must come before commit(), which closes the descriptor.
 */
#include "platform/zip/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_util.h"
#include "platform/zip_archive.h"

namespace platform::zip::detail {
namespace {

// Writes are gathered up to 1 MiB before reaching the descriptor.
constexpr std::size_t kBufferSize = 1u << 20;

}  // namespace

RenameStep& renameStep() {
    // A function-local static, so a replacement set by a test stays in effect for every later
    // commit.
    static RenameStep step = [](const char* from, const char* to) { return std::rename(from, to); };
    return step;
}

ReplacementFile::ReplacementFile(std::string target) : target_(std::move(target)), temp_(files::temporaryName(target_)) {
    // Private while written; commit gives it the mode of the file it replaces.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) throw ZipError("cannot write beside " + target_ + ": " + std::strerror(errno));
    buffer_.reserve(kBufferSize);
}

ReplacementFile::~ReplacementFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

void ReplacementFile::fail(const std::string& what, int error) {
    // An error of 0 is reported as EIO, so the message never carries the text for success.
    throw ZipError("cannot " + what + " " + target_ + ": " + std::strerror(error ? error : EIO));
}

void ReplacementFile::flushBuffer() {
    if (!files::writeFully(fd_, buffer_.data(), buffer_.size())) fail("write", errno);
    buffer_.clear();
}

void ReplacementFile::write(const void* data, std::size_t size) {
    // Flushing first keeps bytes in order. For example, 900 KiB buffered plus a 200 KiB write
    // flushes the 900 KiB, then buffers the 200 KiB.
    if (buffer_.size() + size > kBufferSize) flushBuffer();
    // A chunk of at least the buffer size bypasses the buffer. The buffer is empty here, either
    // after the flush above or because nothing was held.
    if (size >= kBufferSize) {
        if (!files::writeFully(fd_, data, size)) fail("write", errno);
        return;
    }
    buffer_.append(static_cast<const char*>(data), size);
}

void ReplacementFile::commit() {
    flushBuffer();
    struct stat existing {};
    // When stat fails, for example because there is no target yet, the file keeps mode 0600.
    if (::stat(target_.c_str(), &existing) == 0 && ::fchmod(fd_, existing.st_mode & 07777) != 0) fail("write", errno);
    if (::fsync(fd_) != 0) fail("flush", errno);
    const int closed = ::close(fd_);
    // Cleared before the result is checked, because a failed close still releases the descriptor
    // and the destructor must not close it again.
    fd_ = -1;
    if (closed != 0) fail("write", errno);
    if (renameStep()(temp_.c_str(), target_.c_str()) != 0) fail("replace", errno);
    // Keeps the destructor from unlinking. After a failed rename temp_ stays set, so the temporary
    // file is removed.
    temp_.clear();
    files::syncFolderOf(target_);
}

}  // namespace platform::zip::detail
