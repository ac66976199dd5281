// Removal of autostart places on a sandboxed registry and autostart folders.
#include "scanner/core/autostart_repair.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/autostart.h"
#include "platform/special_folders.h"
#include "platform/text_util.h"
#include "tests/support/sandbox.h"
#include "tests/support/shell_link.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::registry;
using reg::Hive;
using reg::ValueType;
using testing_support::Sandbox;

// Keys the repair functions read and change, written here into the sandbox's registry.
constexpr const char* kRun = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kDelayLoad = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad";
constexpr const char* kWinlogon = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr const char* kWindows = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows";

// Text values only; the numeric field stays zero, and DWord data goes through writeValue directly.
void Write(Hive hive, const std::string& key, const std::string& name, const std::string& text,
           ValueType type = ValueType::String) {
    reg::writeValue(hive, key, name, {type, text, 0});
}

std::vector<std::string> Names(Hive hive, const std::string& key) { return reg::valueNames(hive, key); }

TEST(AutostartRepair, ValueListingIsSortedWithoutCaseAndShowsEachType) {
    Sandbox sandbox;
    Write(Hive::CurrentUser, kRun, "beta", "/b");
    Write(Hive::CurrentUser, kRun, "Alpha", "%ProgramFiles%/a", ValueType::ExpandString);
    Write(Hive::CurrentUser, kRun, "", "/default");
    reg::writeValue(Hive::CurrentUser, kRun, "7count", {ValueType::DWord, "", 0xFFFFFFFE});
    reg::writeValue(Hive::CurrentUser, kRun, "Raw", {ValueType::Other, "hex:01,02", 0});
    EXPECT_EQ(scanner::ReadRegistryValues(Hive::CurrentUser, kRun),
              (std::vector<std::string>{"=/default", "7count=-2", "Alpha=%ProgramFiles%/a", "beta=/b", "Raw="}));
    // A key that does not exist gives an empty list, not an error.
    EXPECT_TRUE(scanner::ReadRegistryValues(Hive::CurrentUser, "Software\\Missing").empty());
}

TEST(AutostartRepair, RunValuesGoOnlyWhenTheirWholeDataIsThePath) {
    Sandbox sandbox;
    const std::string object = "/opt/Evil/evil.exe";
    const std::string runServices = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunServices";
    // Differs from the object only in case, so it stays.
    Write(Hive::CurrentUser, kRun, "case", "/OPT/evil/EVIL.EXE");
    Write(Hive::CurrentUser, kRun, "", object);
    Write(Hive::CurrentUser, kRun, "quoted", "\"" + object + "\"");
    Write(Hive::CurrentUser, kRun, "args", object + " /silent");
    // Stays, even though ProgramFilesDir below would expand it to the object's path: Run data is
    // compared as written.
    Write(Hive::CurrentUser, kRun, "expand", "%ProgramFiles%/Evil/evil.exe", ValueType::ExpandString);
    reg::writeValue(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                    {ValueType::String, "/opt", 0});
    // The same exact-match rule applies to RunServices under LocalMachine: "svc" goes and "other"
    // stays.
    Write(Hive::LocalMachine, runServices, "svc", object);
    Write(Hive::LocalMachine, runServices, "other", "/opt/other");

    // Writing a Run value also creates its autostart mirror, which the removal must take along.
    ASSERT_TRUE(fs::exists(platform::autostart::entryPath("case")));

    ASSERT_TRUE(fs::exists(platform::autostart::entryPath("")));
    scanner::RemoveRunEntries(object);
    scanner::CleanStartupFolders(object);
    // Case counts; a value and its autostart mirror go together or stay together.
    EXPECT_EQ(Names(Hive::CurrentUser, kRun), (std::vector<std::string>{"case", "quoted", "args", "expand"}));
    for (const char* kept : {"case", "quoted", "args", "expand"})
        EXPECT_TRUE(fs::exists(platform::autostart::entryPath(kept))) << kept;
    EXPECT_FALSE(fs::exists(platform::autostart::entryPath("")));
    EXPECT_EQ(Names(Hive::LocalMachine, runServices), std::vector<std::string>{"other"});
    // Removing values creates none of the keys that were missing beforehand.
    EXPECT_FALSE(reg::keyExists(Hive::CurrentUser, runServices));
    EXPECT_FALSE(reg::keyExists(Hive::LocalMachine, kRun));
}

TEST(AutostartRepair, PathVariablesExpandToThisPlatformsFolders) {
    Sandbox sandbox;
    // Sandbox folders stand for /usr/bin and /usr; %SystemRoot%/System32 maps to the first and
    // %WinDir% to the second.
    const std::string system = platform::systemFolder("/usr/bin");
    reg::writeValue(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                    {ValueType::String, "/Opt", 0});
    // Variable names match without case, the remaining text keeps its case, %ProgramFiles% comes
    // from ProgramFilesDir, and bytes that are not UTF-8 pass through without stopping later
    // expansion.
    const std::pair<std::string, std::string> cases[] = {
        {"%SystemRoot%/System32/Evil.dll", system + "/Evil.dll"},
        {"%systemroot%/evil.dll", system + "/evil.dll"},
        {"%WinDir%/x.exe", platform::systemFolder("/usr") + "/x.exe"},
        {"%ProgramFiles%/A/B.exe", "/Opt/A/B.exe"},
        {"/Keep/Case.EXE", "/Keep/Case.EXE"},
        {"/bad\xff/%windir%", "/bad\xff/" + platform::systemFolder("/usr")},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(scanner::ExpandPathVariables(path), expected) << path;
}

TEST(AutostartRepair, CommandLinesBecomeComparablePaths) {
    Sandbox sandbox;
    const auto bin = sandbox.dir("bin");
    sandbox.writeFile("bin/evil.dll", "");
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // PATH points at the sandbox's bin only, so a bare dll name resolves there; EXPECT failures do
    // not return early, so the restore below always runs.
    setenv("PATH", bin.c_str(), 1);
    const std::pair<std::string, std::string> cases[] = {
        {"RUNDLL32.EXE evil.dll,Start", (bin / "evil.dll").string()},
        {"/opt/App.exe /quiet -x", "/opt/App.exe"},
        {"/opt/x.dll,Entry", "/opt/x.dll"},
        {"rundll32.exe missing.dll", "rundll32.exe"},
        {"nowhere.dll", "nowhere.dll"},
    };
    for (const auto& [command, expected] : cases)
        EXPECT_EQ(scanner::CommandToFilePath(command), expected) << command;
    setenv("PATH", oldPath.c_str(), 1);
}

TEST(AutostartRepair, SystemSettingsAreResetOnlyInKeysThatExist) {
    Sandbox sandbox;
    // The object lies in the sandbox's system folder, so %SystemRoot%/System32/evil.dll expands to
    // it exactly.
    const std::string system = sandbox.dir("system/usr/bin").string();
    const std::string object = system + "/evil.dll";
    Write(Hive::ClassesRoot, "exefile\\shell\\open\\command", "", "evil.exe \"%1\"");
    Write(Hive::LocalMachine, kWindows, "appinit_dlls", "evil.dll");
    // Reset to plain explorer.exe below, although the object here is evil.dll.
    Write(Hive::LocalMachine, kWinlogon, "Shell", "explorer.exe evil.exe");
    const std::pair<std::string, std::string> objects[] = {
        {"expanded", "{E1}"}, {"noserver", "{E2}"}, {"other", "{E3}"}, {"rundll", "{E4}"}, {"upper", "{E5}"}};
    for (const auto& [name, clsid] : objects) Write(Hive::LocalMachine, kDelayLoad, name, clsid);
    Write(Hive::ClassesRoot, "CLSID\\{E1}\\InProcServer32", "", "%SystemRoot%/System32/evil.dll");
    Write(Hive::ClassesRoot, "CLSID\\{E5}\\InProcServer32", "", "%SystemRoot%/System32/EVIL.dll");
    // A second value in the server key does not matter; only the default value is compared.
    Write(Hive::ClassesRoot, "CLSID\\{E1}\\InProcServer32", "ThreadingModel", "Apartment");
    Write(Hive::ClassesRoot, "CLSID\\{E3}\\InProcServer32", "", "/opt/other.dll");
    Write(Hive::ClassesRoot, "CLSID\\{E4}\\InProcServer32", "", "RUNDLL32.EXE evil.dll,Start");
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", system.c_str(), 1);
    // The dll must exist for the PATH lookup of the rundll32 command to reach it.
    sandbox.writeFile("system/usr/bin/evil.dll", "");

    scanner::RepairSystemSettings(object);
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(reg::readValue(Hive::ClassesRoot, "exefile\\shell\\open\\command", "")->text, "\"%1\" %*");
    // Written as "appinit_dlls" but read back as "AppInit_DLLs", so the name matches without case
    // and the data is emptied.
    EXPECT_EQ(reg::readValue(Hive::LocalMachine, kWindows, "AppInit_DLLs")->text, "");
    EXPECT_EQ(reg::readValue(Hive::LocalMachine, kWinlogon, "shell")->text, "explorer.exe");
    EXPECT_EQ(Names(Hive::LocalMachine, kDelayLoad), (std::vector<std::string>{"noserver", "other", "upper"}));
    // A Winlogon subkey that was absent is not created.
    EXPECT_FALSE(reg::keyExists(Hive::LocalMachine, std::string(kWinlogon) + "\\wgalogon"));
}

TEST(AutostartRepair, ShortcutsGoByTheNameRulesOfEachStartupFolderAndAnExactTarget) {
    Sandbox sandbox;
    const std::string object = sandbox.writeFile("opt/evil.exe", "x").string();
    // The sandbox stands in for the shared and the per-user autostart folders.
    const auto common = sandbox.dir("system/etc/xdg/autostart");
    const auto user = sandbox.dir("home/.config/autostart");
    const std::string link = testing_support::ShellLinkBytes(object);
    // A link whose target differs from the object only in case.
    const std::string otherCase = testing_support::ShellLinkBytes(sandbox.root().string() + "/OPT/Evil.EXE");
    // In the shared folder the upper-case EVIL.LNK goes; the same file in the user folder stays
    // while exact.lnk with that target goes, so the extension rule differs by folder.
    sandbox.writeFile("system/etc/xdg/autostart/EVIL.LNK", link);
    sandbox.writeFile("system/etc/xdg/autostart/other.lnk", testing_support::ShellLinkBytes("/opt/other"));
    sandbox.writeFile("home/.config/autostart/EVIL.LNK", link);
    sandbox.writeFile("home/.config/autostart/evil.lnk", otherCase);
    sandbox.writeFile("home/.config/autostart/exact.lnk", link);
    sandbox.writeFile("home/.config/autostart/desktop.ini", "[.ShellClassInfo]\n");
    // Removed, because its Exec program is the object; fine.desktop, which passes the object only
    // as an argument, stays.
    sandbox.writeFile("home/.config/autostart/evil.desktop", "[Desktop Entry]\nExec=\"" + object + "\" --tray\n");
    sandbox.writeFile("home/.config/autostart/fine.desktop", "[Desktop Entry]\nExec=/usr/bin/fine " + object + "\n");
    // A directory with a link's name is left alone.
    fs::create_directory(user / "folder.lnk");

    scanner::CleanStartupFolders(object);
    auto listing = [](const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(listing(common), std::vector<std::string>{"other.lnk"});
    EXPECT_EQ(listing(user), (std::vector<std::string>{"EVIL.LNK", "desktop.ini", "evil.lnk", "fine.desktop", "folder.lnk"}));
    // Only the autostart entries go; the object file itself is kept.
    EXPECT_TRUE(fs::exists(object));
}

}  // namespace
