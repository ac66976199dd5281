#pragma once
// Plain text files written whole: the session log, the saved report and the
// monitor log. Lines end with CR LF.
#include <string>
#include <vector>

namespace common {

// Every line followed by CR LF; no lines give the empty text.
std::string JoinCrLf(const std::vector<std::string>& lines);
// Creates the file or replaces its content with the text, opening nothing but
// a regular file; throws std::runtime_error naming the file when it cannot be
// written (also when it is a FIFO or a device).
void WriteTextFile(const std::string& path, const std::string& text);
// As WriteTextFile, but the file is replaced whole
// (platform::files::replaceContent): when the text cannot be written (a full
// disk), the file keeps its old content whole.
void ReplaceTextFile(const std::string& path, const std::string& text);

}  // namespace common
