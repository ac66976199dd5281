/*
 * Tests the registry layer, which keeps each hive as a regedit-style text file under the sandbox's
 * registry folder, and the autostart layer tied to it. The first group writes, reads, lists and
 * deletes values with case-insensitive key and value names, parses hand-written hive files, and
 * checks that writers in separate processes and failed writes keep the files whole and refuse
 * links or FIFOs at the lock file's name. The second group checks that a current-user Run string
 * value and its .desktop entry under home/.config/autostart are created, updated, removed and
 * restored together, and how commands become Exec lines.
 */
#include "platform/registry.h"

#include "platform/autostart.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/open_watch.h"
#include "tests/support/sandbox.h"

namespace {

using namespace platform::registry;
using testing_support::Sandbox;

// A key that starts out absent in each sandbox.
constexpr const char* kPolicies = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

TEST(Registry, WritesAndReadsEachValueType) {
    Sandbox sandbox;
    // One value per type: text with quotes, a newline and UTF-8 bytes, an expandable string, a
    // DWord, and an Other value whose raw text must come back unchanged.
    const Value values[] = {
        {ValueType::String, "C:\\path with \"quotes\"\nand a line", 0},
        {ValueType::ExpandString, "%SystemRoot%\\system32 \xC3\xA9", 0},
        {ValueType::DWord, "", 0xDEADBEEF},
        {ValueType::Other, "hex(7):41,00,00,00,00,00", 0},
    };
    int n = 0;
    for (const auto& value : values) {
        const std::string name = "v" + std::to_string(n++);
        writeValue(Hive::CurrentUser, "Software\\Test", name, value);
        // The key is read back under another case, so key lookup ignores case.
        const auto read = readValue(Hive::CurrentUser, "software\\TEST", name);
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(read->type, value.type) << name;
        EXPECT_EQ(read->text, value.text) << name;
        EXPECT_EQ(read->dword, value.dword) << name;
    }
    // Names are listed in the order they were first written.
    EXPECT_EQ(valueNames(Hive::CurrentUser, "Software\\Test"),
              (std::vector<std::string>{"v0", "v1", "v2", "v3"}));
    // Hives are separate files.
    EXPECT_FALSE(readValue(Hive::LocalMachine, "Software\\Test", "v0"));
}

TEST(Registry, MissingKeysAndValuesAreNotCreatedByReading) {
    Sandbox sandbox;
    EXPECT_FALSE(keyExists(Hive::LocalMachine, kPolicies));
    EXPECT_FALSE(readValue(Hive::LocalMachine, kPolicies, "EnableLUA"));
    EXPECT_TRUE(valueNames(Hive::LocalMachine, kPolicies).empty());
    // Reading a missing key leaves no registry folder behind.
    EXPECT_FALSE(std::filesystem::exists(sandbox.root() / "registry"));

    // A leading backslash on the key path names the same key as without it.
    writeValue(Hive::LocalMachine, std::string("\\") + kPolicies, "EnableLUA", {ValueType::DWord, "", 1});
    EXPECT_TRUE(keyExists(Hive::LocalMachine, kPolicies));
    EXPECT_TRUE(keyExists(Hive::LocalMachine, "software\\microsoft"));  // a parent exists too
    // Keys match by whole path segments, so the start of a segment is no key.
    EXPECT_FALSE(keyExists(Hive::LocalMachine, "SOFTWARE\\Micro"));
    EXPECT_FALSE(readValue(Hive::LocalMachine, kPolicies, "Other"));
    EXPECT_EQ(readValue(Hive::LocalMachine, kPolicies, "enablelua")->dword, 1u);
}

TEST(Registry, DeletesValuesAndOverwritesByName) {
    Sandbox sandbox;
    const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
    writeValue(Hive::CurrentUser, run, "ostrivel", {ValueType::String, "/old", 0});
    // A write whose name differs only in case replaces the value but keeps the first spelling and
    // place.
    writeValue(Hive::CurrentUser, run, "OSTRIVEL", {ValueType::String, "/new", 0});
    // The empty name is the key's default value and is listed as an empty string.
    writeValue(Hive::CurrentUser, run, "", {ValueType::String, "default", 0});
    EXPECT_EQ(valueNames(Hive::CurrentUser, run), (std::vector<std::string>{"ostrivel", ""}));
    EXPECT_EQ(readValue(Hive::CurrentUser, run, "ostrivel")->text, "/new");

    EXPECT_TRUE(deleteValue(Hive::CurrentUser, run, "Ostrivel"));
    // deleteValue reports whether a value was removed: false on the second delete and for a
    // missing key.
    EXPECT_FALSE(deleteValue(Hive::CurrentUser, run, "ostrivel"));
    EXPECT_FALSE(deleteValue(Hive::CurrentUser, "Software\\None", "x"));
    EXPECT_FALSE(readValue(Hive::CurrentUser, run, "ostrivel"));
    EXPECT_EQ(readValue(Hive::CurrentUser, run, "")->text, "default");
}

TEST(Registry, ReadsRegeditStyleFiles) {
    Sandbox sandbox;
    // CRLF lines, @ for the default value, backslash-escaped quotes, a hex(2) value continued on
    // the next line and a dword that does not parse.
    sandbox.writeFile("registry/HKEY_CLASSES_ROOT.reg",
                      "Windows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_CLASSES_ROOT\\exefile\\shell\\open\\command]\r\n"
                      "@=\"\\\"%1\\\" %*\"\r\n"
                      "\"Long\"=hex(2):25,00,31,00,\\\r\n"
                      "  25,00,00,00\r\n"
                      "\"Bad\"=dword:xyz\r\n");
    const char* key = "exefile\\shell\\open\\command";
    // The escaped quotes inside the default value come back as plain quotes.
    EXPECT_EQ(readValue(Hive::ClassesRoot, key, "")->text, "\"%1\" %*");
    const auto expand = readValue(Hive::ClassesRoot, key, "long");
    EXPECT_EQ(expand->type, ValueType::ExpandString);
    // hex(2) gives ExpandString; the two lines are joined, the UTF-16LE units decoded and the
    // final zero dropped.
    EXPECT_EQ(expand->text, "%1%");
    // A dword that does not parse is kept as an Other value instead of failing the read.
    EXPECT_EQ(readValue(Hive::ClassesRoot, key, "Bad")->type, ValueType::Other);
}

TEST(Registry, ConcurrentWritersLoseNothing) {
    Sandbox sandbox;
    // Three processes write 20 distinct names each into one key; all 60 must be present
    // afterwards, so no writer may overwrite what another just added.
    constexpr int kWriters = 3, kValues = 20;
    pid_t children[kWriters];
    for (int w = 0; w < kWriters; ++w) {
        children[w] = fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            for (int i = 0; i < kValues; ++i)
                writeValue(Hive::CurrentUser, "Software\\Race",
                           "w" + std::to_string(w) + "-" + std::to_string(i), {ValueType::DWord, "", 1});
            // _exit skips the exit handlers and stream flushing the forked copy inherited from the
            // parent.
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(valueNames(Hive::CurrentUser, "Software\\Race").size(), std::size_t{kWriters * kValues});
}

TEST(Registry, DeletionsAtRestartAppendToTheMultiStringAsWindowsKeepsIt) {
    Sandbox sandbox;
    const char* manager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
    writeValue(Hive::LocalMachine, manager, "Other", {ValueType::String, "kept", 0});
    scheduleDeleteAtRestart("/opt/a b/\xC3\xA9.exe");
    scheduleDeleteAtRestart("/tmp/x");
    EXPECT_EQ(pendingFileRenameOperations(),
              (std::vector<std::string>{"\\??\\/opt/a b/\xC3\xA9.exe", "", "\\??\\/tmp/x", ""}));
    // REG_MULTI_SZ: UTF-16LE strings, each with its zero, and a zero to end the list.
    const auto raw = readValue(Hive::LocalMachine, manager, "PendingFileRenameOperations");
    ASSERT_TRUE(raw);
    // The list is stored as a raw hex(7) Other value; only its first and last bytes are checked.
    EXPECT_EQ(raw->type, ValueType::Other);
    EXPECT_TRUE(raw->text.starts_with("hex(7):5c,00,3f,00,3f,00,5c,00,2f,00")) << raw->text;
    EXPECT_TRUE(raw->text.ends_with("78,00,00,00,00,00,00,00")) << raw->text;
    // Another value in the same key is kept.
    EXPECT_EQ(readValue(Hive::LocalMachine, manager, "Other")->text, "kept");
}

TEST(Registry, AValueEndingInALineContinuationDoesNotSwallowTheKeysWrittenAfterIt) {
    Sandbox sandbox;
    // The file ends inside a value: its last line ends in a backslash continuation with nothing
    // after it.
    sandbox.writeFile("registry/HKEY_LOCAL_MACHINE.reg",
                      "Windows Registry Editor Version 5.00\r\n\r\n"
                      "[HKEY_LOCAL_MACHINE\\A]\r\n"
                      "\"Cut\"=hex:01,02, \\ \\\n");
    // A new key must be appended after that cut value and still read back.
    writeValue(Hive::LocalMachine, "B", "v", {ValueType::String, "x", 0});
    const auto written = readValue(Hive::LocalMachine, "B", "v");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->text, "x");
    const auto cut = readValue(Hive::LocalMachine, "A", "Cut");
    ASSERT_TRUE(cut.has_value());
    // The cut value keeps the bytes read before the dangling continuation.
    EXPECT_EQ(cut->text, "hex:01,02,");
    // Other text ending in a backslash is refused with runtime_error instead of being written.
    EXPECT_THROW(writeValue(Hive::LocalMachine, "C", "v", {ValueType::Other, "hex:01,\\", 0}), std::runtime_error);
}

TEST(Registry, WriteFailureNamesTheHiveFile) {
    Sandbox sandbox;
    // A plain file named registry stops the hive folder from being made; the error must name the
    // hive file.
    sandbox.writeFile("registry", "a file where the hive folder belongs");
    try {
        writeValue(Hive::CurrentUser, "Software\\X", "v", {ValueType::String, "x", 0});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("HKEY_CURRENT_USER.reg"), std::string::npos) << e.what();
    }

    // A link or a FIFO at the lock file's name is neither followed nor opened: no write.
    for (const bool fifo : {false, true}) {
        // Each pass uses a fresh sandbox with the registry folder made and the lock name already
        // taken.
        Sandbox hostile;
        const std::filesystem::path lock = hostile.dir("registry") / "HKEY_CURRENT_USER.reg.lock";
        const std::filesystem::path elsewhere = hostile.root() / "elsewhere";
        if (fifo) ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
        else std::filesystem::create_symlink(elsewhere, lock);
        // The watch records whether the lock path gets opened; only the FIFO pass checks it.
        const testing_support::OpenWatch watch(lock.string());
        EXPECT_THROW(writeValue(Hive::CurrentUser, "Software\\X", "v", {ValueType::String, "x", 0}), std::runtime_error);
        // For the link pass, nothing may be created at the link's target.
        EXPECT_FALSE(std::filesystem::exists(elsewhere));
        EXPECT_FALSE(fifo && watch.opened());
    }
}

}  // namespace

namespace autostart_sync {

using namespace platform::registry;
using testing_support::Sandbox;
namespace autostart = platform::autostart;
constexpr const char* kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Reads the entry file for a Run value name at the path the autostart layer gives.
std::string entryText(const std::string& name) {
    return testing_support::readFile(autostart::entryPath(name));
}

TEST(RegistryAutostart, RunValueAndItsEntryAppearAndDisappearTogether) {
    Sandbox sandbox;
    const auto folder = sandbox.root() / "home/.config/autostart";
    // A program path with a blank, to check the Exec quoting.
    const std::string program = sandbox.writeFile("opt/my app/ostrivelgui", "").string();
    writeValue(Hive::CurrentUser, kRun, "ostrivel", {ValueType::String, program, 0});
    ASSERT_EQ(autostart::entryPath("ostrivel"), (folder / "ostrivel.desktop").string());
    const std::string text = entryText("ostrivel");
    EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"" + program + "\"\n"), std::string::npos) << text;

    // Overwriting under another case keeps one entry, named as stored.
    writeValue(Hive::CurrentUser, kRun, "OSTRIVEL", {ValueType::String, "/usr/bin/other", 0});
    EXPECT_NE(entryText("ostrivel").find("Exec=\"/usr/bin/other\"\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "OSTRIVEL.desktop"));

    // Deleting under a third spelling removes the entry file too.
    EXPECT_TRUE(deleteValue(Hive::CurrentUser, kRun, "Ostrivel"));
    EXPECT_FALSE(std::filesystem::exists(folder / "ostrivel.desktop"));

    // Other keys and hives have no entries; a non-string value removes its entry.
    writeValue(Hive::LocalMachine, kRun, "machine", {ValueType::String, "/bin/true", 0});
    writeValue(Hive::CurrentUser, "Software\\Other", "other", {ValueType::String, "/bin/true", 0});
    writeValue(Hive::CurrentUser, kRun, "flag", {ValueType::String, "/bin/true", 0});
    writeValue(Hive::CurrentUser, kRun, "flag", {ValueType::DWord, "", 1});
    // The folder may be missing or empty: none of the four writes left an entry, and the DWord
    // overwrite removed flag's.
    EXPECT_TRUE(!std::filesystem::exists(folder) || std::filesystem::is_empty(folder));
}

TEST(RegistryAutostart, AValueAndItsEntryChangeTogetherOrNotAtAll) {
    Sandbox sandbox;
    // A folder where the entry file belongs: the entry cannot be written.
    sandbox.dir("home/.config/autostart/blocked.desktop");
    EXPECT_THROW(writeValue(Hive::CurrentUser, kRun, "blocked", {ValueType::String, "/bin/true", 0}),
                 std::runtime_error);
    // The value write is undone when its entry cannot be written.
    EXPECT_FALSE(readValue(Hive::CurrentUser, kRun, "blocked").has_value());

    // The hive cannot be written: the entry is put back as it was.
    writeValue(Hive::CurrentUser, kRun, "kept", {ValueType::String, "/bin/true", 0});
    const std::string before = entryText("kept");
    // With the hive file read-only, the overwrite and the delete both throw, and the entry text
    // must match what it was before each.
    std::filesystem::permissions(sandbox.root() / "registry/HKEY_CURRENT_USER.reg",
                                 std::filesystem::perms::owner_read);  // refused even to root
    EXPECT_THROW(writeValue(Hive::CurrentUser, kRun, "kept", {ValueType::String, "/bin/false", 0}),
                 std::runtime_error);
    EXPECT_EQ(entryText("kept"), before);
    EXPECT_THROW(deleteValue(Hive::CurrentUser, kRun, "kept"), std::runtime_error);
    EXPECT_EQ(entryText("kept"), before);
}

TEST(RegistryAutostart, EntriesTheLayerDidNotWriteAreNeverTouched) {
    Sandbox sandbox;
    const std::string foreign = "[Desktop Entry]\nType=Application\nExec=/usr/bin/foreign\n";
    const auto path = sandbox.writeFile("home/.config/autostart/tool.desktop", foreign);
    // A same-named entry file the layer did not write stays byte for byte as it was, while the
    // value itself is still written and deleted.
    writeValue(Hive::CurrentUser, kRun, "tool", {ValueType::String, "/usr/bin/mine", 0});
    EXPECT_EQ(testing_support::readFile(path), foreign);
    EXPECT_TRUE(deleteValue(Hive::CurrentUser, kRun, "tool"));
    EXPECT_EQ(testing_support::readFile(path), foreign);
}

TEST(RegistryAutostart, ExecLinesFollowTheDesktopEntryQuoting) {
    Sandbox sandbox;
    const auto prog = sandbox.writeFile("bin/with blank", "");
    const struct {
        std::string command;
        std::vector<std::string> args;
        std::string exec;
    } cases[] = {
        {"/usr/bin/prog", {"/usr/bin/prog"}, "\"/usr/bin/prog\""},
        {prog.string(), {prog.string()}, "\"" + prog.string() + "\""},  // an unquoted path with a blank
        {"\"/a b/prog\" -x \"two words\"", {"/a b/prog", "-x", "two words"}, "\"/a b/prog\" \"-x\" \"two words\""},
        {"/p 100% $HOME `x` back\\slash", {"/p", "100%", "$HOME", "`x`", "back\\slash"},
         "\"/p\" \"100%%\" \"\\\\$HOME\" \"\\\\`x\\\\`\" \"back\\\\\\\\slash\""},
    };
    // splitCommand keeps an unquoted command naming an existing file with a blank as one argument.
    // execLine quotes every argument, doubles %, and puts a backslash before $, ` and backslash,
    // then doubles each backslash for the file format: $HOME gets two backslashes before it, and
    // the one in back\slash becomes four.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::autostart::splitCommand(c.command), c.args) << c.command;
        EXPECT_EQ(platform::autostart::execLine(c.args), c.exec) << c.command;
    }
}

}  // namespace autostart_sync
