#pragma once
// XDG autostart entries that stand for the current user's Run values: a
// .desktop file per value, written and removed by the registry layer only.
#include <optional>
#include <string>
#include <vector>

namespace platform::autostart {

// The Run key whose values the registry layer mirrors.
inline constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// $XDG_CONFIG_HOME/autostart/<file name for the value>.desktop
std::string entryPath(const std::string& valueName);

// A Run command split into program and arguments the way Windows splits a
// command line: a leading quoted program; otherwise the whole text when it
// names an existing file (an unquoted path with blanks), else blank-separated
// words, where double quotes group.
std::vector<std::string> splitCommand(const std::string& command);

// The Exec value of a desktop entry for the arguments, quoted by the Desktop
// Entry rules ("%" doubled, reserved characters quoted, then the string
// escapes of the file format).
std::string execLine(const std::vector<std::string>& args);

// Writes the entry for a Run value (replacing one this layer wrote before);
// an entry file the layer did not write is left alone. Throws
// std::runtime_error naming the file when it cannot be written.
void writeEntry(const std::string& valueName, const std::string& command);
// Removes the entry when this layer wrote it. Throws std::runtime_error
// naming the file when it cannot be removed.
void removeEntry(const std::string& valueName);

// Whether the file is an entry this layer wrote (the mirror of a Run value).
bool writtenByLayer(const std::string& path);
// The content of the value's entry when this layer wrote one, to put back
// with restoreEntry when the change of the value itself fails.
std::optional<std::string> savedEntry(const std::string& valueName);
// Puts the entry back as saved: rewritten, or removed when there was none.
void restoreEntry(const std::string& valueName, const std::optional<std::string>& saved);

}  // namespace platform::autostart
