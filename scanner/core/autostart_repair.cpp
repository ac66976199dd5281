/*
 * Strips an object's autostart places by reading, deleting and rewriting registry values through
 * platform::registry and by removing matching startup-folder shortcuts. Values travel as
 * "name=data" lines from ReadRegistryValues, which callers split with LineName and LineData. The
 * data is compared to the object's path byte for byte; for shell service objects it is first
 * reduced by CommandToFilePath, which ends in ExpandPathVariables. Every write goes only to a key
 * that exists.
 */
#include "scanner/core/autostart_repair.h"

#include <QCollator>
#include <QLocale>
#include <QString>
#include <algorithm>
#include <filesystem>

#include "platform/autostart.h"
#include "platform/processes.h"
#include "platform/shortcuts.h"
#include "platform/special_folders.h"
#include "platform/text_util.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr const char* kWindowsNt = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kCurrentVersion = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
// SearchPathW's result buffer: a longer path is not found.
constexpr std::size_t kSearchBufferChars = 520;

// Joins with a backslash: Key(kCurrentVersion, "Run") gives the CurrentVersion key followed by
// "\Run".
std::string Key(const char* base, const char* sub) { return std::string(base) + "\\" + sub; }

// Object paths and registry data are bytes compared exactly: on this
// platform two names that differ in letter case are two files.
bool SamePath(const std::string& a, const std::string& b) { return a == b; }

// Every occurrence of the lower-case ASCII word in text, in any letter case,
// replaced; the rest of text keeps its bytes.
std::string ReplaceWord(const std::string& text, const std::string& word, const std::string& with) {
    // Offsets found in the lowered copy are applied to text, which relies on lowering keeping each
    // byte at its position.
    const std::string lowered = platform::text::lowerAscii(text);
    std::string out;
    std::size_t from = 0;
    // The search resumes after each match, so replaced text is never scanned again. For example,
    // ReplaceWord("A%WinDir%b", "%windir%", "C") gives "ACb".
    for (auto at = lowered.find(word); at != std::string::npos; at = lowered.find(word, from)) {
        out.append(text, from, at - from).append(with);
        from = at + word.size();
    }
    return out.append(text, from);
}

// A line without '=' is all name, and LineData then gives empty data.
std::string LineName(const std::string& line) { return line.substr(0, line.find('=')); }

std::string LineData(const std::string& line) {
    const auto equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

std::string ValueLine(Hive root, const std::string& key, const std::string& name) {
    const auto value = reg::readValue(root, key, name);
    // An unreadable value yields an empty line, not "name=".
    if (!value) return {};
    switch (value->type) {
        case reg::ValueType::String:
        case reg::ValueType::ExpandString: return name + "=" + value->text;
        // The cast makes DWORD data signed, so 0xFFFFFFFF is written as "-1".
        case reg::ValueType::DWord: return name + "=" + std::to_string(static_cast<std::int32_t>(value->dword));
        case reg::ValueType::Other: break;
    }
    return name + "=";
}

// The C locale has no collation of its own; English stands in for it.
QCollator UserCollator() {
    const QLocale system = QLocale::system();
    // The system locale is used when it has a language; the C locale falls back to English.
    QCollator collator(system.language() == QLocale::C ? QLocale(QLocale::English) : system);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

void WriteString(Hive root, const std::string& key, const std::string& name, const std::string& text) {
    // Writing only to an existing key ensures no key is created.
    if (reg::keyExists(root, key)) reg::writeValue(root, key, name, {reg::ValueType::String, text, 0});
}

// The folder of a special folder even when it does not exist.
std::string WindowsFolder() { return fs::path(platform::systemFolder("/usr/bin")).parent_path().string(); }

std::string ShortcutTarget(const fs::path& file, const std::string& name) {
    // In the common folder the name is lowered, so ".LNK" matches there. In the user's folder only
    // lower-case extensions match.
    const std::string extension = fs::path(name).extension().string();
    if (extension == ".lnk") return platform::shellLinkTarget(file.string());
    if (extension == ".desktop") return platform::desktopEntryProgram(file.string());
    return {};
}

// One pass over a startup folder; the common folder's names are matched
// under ASCII lower-casing, the user's as listed.
void CleanStartupFolder(platform::SpecialFolder folder, bool lowerNames, const std::string& path) {
    const std::string root = platform::specialFolderPath(folder);
    // A folder with no known path is skipped.
    if (root.empty()) return;
    std::error_code ec;
    // A listing error ends the pass quietly; entries already visited stay handled.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string listed = it->path().filename().string();
        const std::string name = lowerNames ? platform::text::lowerAscii(listed) : listed;
        // An entry that mirrors a Run value goes only with its value.
        if (platform::autostart::writtenByLayer(it->path().string())) continue;
        const std::string target = ShortcutTarget(it->path(), name);
        std::error_code ignored;
        // Only a non-empty target equal to path is removed, and a failed removal is ignored.
        if (!target.empty() && SamePath(target, path)) fs::remove(it->path(), ignored);
    }
}

}  // namespace

std::vector<std::string> ReadRegistryValues(Hive root, const std::string& key) {
    std::vector<std::string> lines;
    if (!reg::keyExists(root, key)) return lines;
    // Unreadable values still add a line, so the list counts every value name.
    for (const auto& name : reg::valueNames(root, key)) lines.push_back(ValueLine(root, key, name));
    const QCollator collator = UserCollator();
    // A stable sort keeps the registry's order among lines the collator ranks equal, such as names
    // that differ only in case.
    std::stable_sort(lines.begin(), lines.end(), [&collator](const std::string& a, const std::string& b) {
        return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
    });
    return lines;
}

void DeleteRegistryValue(Hive root, const std::string& key, const std::string& name) {
    if (reg::keyExists(root, key)) reg::deleteValue(root, key, name);
}

std::string ExpandPathVariables(const std::string& path) {
    // %windir% is expanded first, from the parent of the system folder.
    std::string p = ReplaceWord(path, "%windir%", WindowsFolder());
    if (platform::text::lowerAscii(p).find("%systemroot%") != std::string::npos)
        p = ReplaceWord(ReplaceWord(p, "system32/", ""), "%systemroot%", platform::systemFolder("/usr/bin"));
    if (platform::text::lowerAscii(p).find("%programfiles%") != std::string::npos) {
        const auto value = reg::readValue(Hive::LocalMachine, kCurrentVersion, "ProgramFilesDir");
        // A missing ProgramFilesDir replaces the variable with nothing.
        p = ReplaceWord(p, "%programfiles%", value ? value->text : std::string());
    }
    return p;
}

std::string SearchFilePath(const std::string& name, const std::string& fallback) {
    const std::string found = platform::searchPath(name);
    // Length is counted in UTF-16 units; a result of 520 or more units gives the fallback.
    if (found.empty() || QString::fromStdString(found).size() >= static_cast<qsizetype>(kSearchBufferChars))
        return fallback;
    return found;
}

std::string CommandToFilePath(const std::string& command) {
    std::string s = command;
    // The match is upper-case only; the 13 bytes removed from the front are the prefix's length.
    if (s.find("RUNDLL32.EXE ") != std::string::npos) s.erase(0, 13);
    // A comma cuts off the entry point, so "foo.dll,Entry" becomes "foo.dll".
    if (const auto comma = s.find(','); comma != std::string::npos) s.erase(comma);
    // Arguments after ".exe " go, so "a/b.exe -x" becomes "a/b.exe".
    if (const auto exe = s.find(".exe "); exe != std::string::npos) s.erase(exe + 4);
    // A bare name is looked up in the search order and stays as it is when not found.
    if (s.find('/') == std::string::npos) s = SearchFilePath(s, s);
    return ExpandPathVariables(s);
}

void RemoveRunEntries(const std::string& path) {
    // HKCU first, then HKLM; each hive's Run before its RunServices.
    const std::pair<Hive, const char*> places[] = {{Hive::CurrentUser, "Run"},
                                                   {Hive::CurrentUser, "RunServices"},
                                                   {Hive::LocalMachine, "Run"},
                                                   {Hive::LocalMachine, "RunServices"}};
    for (const auto& [root, sub] : places) {
        const std::string key = Key(kCurrentVersion, sub);
        // Deleting while looping is sound because the loop walks a copied list; a line's name may
        // be "" for the default value.
        for (const auto& line : ReadRegistryValues(root, key))
            if (SamePath(LineData(line), path)) DeleteRegistryValue(root, key, LineName(line));
    }
}

void CleanStartupFolders(const std::string& path) {
    // Common folder first, with its names lowered for the extension test.
    CleanStartupFolder(platform::SpecialFolder::CommonStartup, true, path);
    CleanStartupFolder(platform::SpecialFolder::Startup, false, path);
}

void RepairSystemSettings(const std::string& path) {
    // Resets the default value of the open command for programs.
    WriteString(Hive::ClassesRoot, "exefile\\shell\\open\\command", "", "\"%1\" %*");

    const std::string windows = Key(kWindowsNt, "Windows");
    const auto appInit = ReadRegistryValues(Hive::LocalMachine, windows);
    // The value name is matched without regard to case, and AppInit_DLLs is emptied only when it
    // exists.
    if (std::any_of(appInit.begin(), appInit.end(), [](const std::string& line) {
            return platform::text::equalsNoCase(LineName(line), "AppInit_DLLs");
        }))
        WriteString(Hive::LocalMachine, windows, "AppInit_DLLs", "");

    const std::string delayLoad = Key(kCurrentVersion, "ShellServiceObjectDelayLoad");
    for (const auto& line : ReadRegistryValues(Hive::LocalMachine, delayLoad)) {
        // Each value's data is taken as a CLSID. The server path is the data of the first
        // InProcServer32 line in collation order.
        const auto server = ReadRegistryValues(Hive::ClassesRoot, "CLSID\\" + LineData(line) + "\\InProcServer32");
        // "(null)" stands in when the server key is missing or empty and is compared like any
        // path.
        const std::string serverPath = server.empty() ? "(null)" : CommandToFilePath(LineData(server.front()));
        if (SamePath(serverPath, path)) DeleteRegistryValue(Hive::LocalMachine, delayLoad, LineName(line));
    }

    // Both Winlogon settings are rewritten regardless of path, again only where their keys exist.
    WriteString(Hive::LocalMachine, Key(kWindowsNt, "Winlogon"), "shell", "explorer.exe");
    WriteString(Hive::LocalMachine, Key(kWindowsNt, "Winlogon\\wgalogon"), "dllname", "WgaLogon.dll");
}

}  // namespace scanner
