#pragma once
// A file replaced durably: the new content goes to a temporary file in the
// same folder, which commit() flushes to disk and renames over the target,
// then flushes the folder. Until the rename the target is untouched; a
// replacement dropped before commit() removes its temporary file.
#include <cstddef>
#include <functional>
#include <string>

namespace platform::zip::detail {

// The rename step of commit(), as rename(2): 0, or -1 with errno set. Tests
// replace it to act out a failure or crash at that moment.
using RenameStep = std::function<int(const char* from, const char* to)>;
RenameStep& renameStep();

class ReplacementFile {
public:
    // Throws ZipError when the temporary file cannot be created.
    explicit ReplacementFile(std::string target);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Buffered; throws ZipError on a write failure.
    void write(const void* data, std::size_t size);
    // An existing target's permissions carry over. Throws ZipError.
    void commit();

private:
    void flushBuffer();
    [[noreturn]] void fail(const std::string& what, int error);

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace platform::zip::detail
