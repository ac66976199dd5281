/*
 * Writes whole text files, with JoinCrLf building CR LF text for them. WriteTextFile truncates and
 * rewrites the file in place, while ReplaceTextFile leaves the job to replaceContent. Both turn a
 * failure into a runtime_error that names the file.
 */
#include "common/text_file.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/file_util.h"

namespace common {

std::string JoinCrLf(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

namespace {

[[noreturn]] void FailWrite(const std::string& path, int error) {
    throw std::runtime_error("Cannot write file \"" + path + "\": " + platform::files::openErrorText(error));
}

}  // namespace

void WriteTextFile(const std::string& path, const std::string& text) {
    const int fd = platform::files::openRegular(path, O_WRONLY | O_CREAT | O_TRUNC);
    bool ok = fd >= 0 && platform::files::writeFully(fd, text.data(), text.size());
    // errno is captured before close, which can change it. A close failure counts only when the
    // write had succeeded, so the first error is the one reported.
    int error = errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) FailWrite(path, error);
}

void ReplaceTextFile(const std::string& path, const std::string& text) {
    try {
        platform::files::replaceContent(path, text);
    } catch (const platform::files::WriteError& e) {
        FailWrite(path, e.error());
    }
}

}  // namespace common
