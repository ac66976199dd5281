#pragma once
// File-backed registry hives in the .reg text format, locked for concurrent
// processes: HKCU per user, HKLM and HKCR shared (under the sandbox when set).
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::registry {

enum class Hive { CurrentUser, LocalMachine, ClassesRoot };
enum class ValueType { String, ExpandString, DWord, Other };

struct Value {
    ValueType type = ValueType::String;
    std::string text;         // String and ExpandString (UTF-8); Other: the raw "hex...:" data
    std::uint32_t dword = 0;  // DWord
};

// Key paths use "\" between their parts (leading and doubled ones are ignored)
// and compare without regard to case, as do value names; "" names the default
// value. Every call reads the hive afresh; writes create the key and throw
// std::runtime_error naming the hive file on failure.
std::optional<Value> readValue(Hive hive, const std::string& key, const std::string& name);
// True when the key exists (opened without creating it).
bool keyExists(Hive hive, const std::string& key);
std::vector<std::string> valueNames(Hive hive, const std::string& key);
void writeValue(Hive hive, const std::string& key, const std::string& name, const Value& value);
bool deleteValue(Hive hive, const std::string& key, const std::string& name);

// Deletion at the next restart, kept as Windows keeps it: appends the pair
// "\??\" + path and "" (no new name) to the REG_MULTI_SZ value
// PendingFileRenameOperations of HKLM "SYSTEM\CurrentControlSet\Control\Session
// Manager", in one step under the writers' lock.
void scheduleDeleteAtRestart(const std::string& path);
// The strings of that value in order (source and new name by turns).
std::vector<std::string> pendingFileRenameOperations();

}  // namespace platform::registry
