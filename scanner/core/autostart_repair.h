#pragma once
// Removal of an object's autostart places before it is quarantined: Run and
// RunServices values, shortcuts in the startup folders, and system settings
// that malware takes over. Nothing is reported; a place that cannot be read,
// opened or changed stays as it was, and no key is ever created.
#include <string>
#include <vector>

#include "platform/registry.h"

namespace scanner {

using platform::registry::Hive;

// The key's values as "name=data" lines (string data as stored, DWORD data
// signed decimal, other types empty data, "" for a value that cannot be
// read), sorted by the user's locale without regard to case. Empty when the
// key does not exist.
std::vector<std::string> ReadRegistryValues(Hive root, const std::string& key);
// Deletes the named value ("" the default) of an existing key.
void DeleteRegistryValue(Hive root, const std::string& key, const std::string& name);

// The path with %windir% (the Windows folder), %systemroot% (the system
// folder; "system32/" is dropped first) and %programfiles% (HKLM
// ProgramFilesDir) replaced, each in any letter case; every other byte kept.
// Paths compare exactly, so nothing is lowered.
std::string ExpandPathVariables(const std::string& path);
// The file that the system's search order finds for name, else fallback.
std::string SearchFilePath(const std::string& name, const std::string& fallback);
// The file path that a registered command line names, for comparison.
std::string CommandToFilePath(const std::string& command);

// Deletes the HKCU and HKLM Run and RunServices values whose whole data is path.
void RemoveRunEntries(const std::string& path);
// Deletes the shortcuts (.lnk, and .desktop files by their Exec program) to
// path in the common, then the user's autostart folder.
void CleanStartupFolders(const std::string& path);
// Resets the open command of programs, AppInit_DLLs, the Winlogon shell and
// DLL name, and deletes the shell service objects whose server is path.
void RepairSystemSettings(const std::string& path);

}  // namespace scanner
