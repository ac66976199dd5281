#pragma once
// Targets of the two kinds of shortcut found in autostart folders: Windows
// shell links (.lnk, read with liblnk) and desktop entries (.desktop), whose
// Exec program counts as the target.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The link's local target path with "/" separators; a "Z:" drive (Wine's
// mapping of the root folder) becomes the root. Empty when the file is no
// readable link or its target is not on a local volume.
std::string shellLinkTarget(const std::string& path);

// The arguments of a desktop entry's Exec value (its string escapes already
// undone): blank-separated, double quotes group and, inside them, a
// backslash escapes '"', '`', '$' and '\'; "%%" is a literal "%". Nullopt for
// an unterminated quote or a stray escape.
std::optional<std::vector<std::string>> splitExecValue(std::string_view exec);

// The program that the file's [Desktop Entry] Exec key starts, searched on
// PATH when given without a folder. Empty when there is none.
std::string desktopEntryProgram(const std::string& path);

}  // namespace platform
