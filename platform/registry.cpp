/*
 * Keeps registry hives as .reg text files and answers each call by reading the whole hive afresh.
 * Readers go through loadHive under a shared lock; writers go through modifyHive, which takes the
 * exclusive lock, parses, applies a change and writes the formatted hive back. Values stay as raw
 * .reg data text in RawValue and are decoded or encoded only at the public boundary. Run key
 * values are mirrored to autostart entries through changeRunValue, and pending file renames are
 * kept as a REG_MULTI_SZ value.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "platform/autostart.h"
#include "platform/file_util.h"
#include "platform/special_folders.h"
#include "platform/text_util.h"

// A hive is one text file in the .reg form (UTF-8, CR LF):
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Example]
//   "Name"="text with \\ and \" escaped"
//   "Count"=dword:0000002a
//   "Path"=hex(2):25,00,00,00          (expandable string, UTF-16LE with its zero)
//   @="the default value"
//
// Writers serialise on "<hive>.lock" with an exclusive flock and replace the
// file through a rename; readers take a shared lock where they can.

namespace platform::registry {
namespace {

using text::equalsNoCase;

// Written first in every saved hive; parseHive skips it as a line that is neither a key nor a
// value.
constexpr std::string_view kFileHeader = "Windows Registry Editor Version 5.00";

struct RawValue {
    std::string name;
    std::string data;  // the .reg text after "="
};

struct Key {
    std::string path;  // normalised, without the hive
    std::vector<RawValue> values;
};

const char* hiveName(Hive hive) {
    switch (hive) {
        case Hive::CurrentUser: return "HKEY_CURRENT_USER";
        case Hive::LocalMachine: return "HKEY_LOCAL_MACHINE";
        case Hive::ClassesRoot: return "HKEY_CLASSES_ROOT";
    }
    return "";
}

// The HKCU file goes under registryFolder(true), the other two hives under registryFolder(false).
std::string hiveFile(Hive hive) {
    return registryFolder(hive == Hive::CurrentUser) + "/" + hiveName(hive) + ".reg";
}

// Drops empty parts and keeps case: "\SOFTWARE\\Example\" becomes "SOFTWARE\Example".
std::string normalisePath(std::string_view path) {
    std::string out;
    while (!path.empty()) {
        const auto end = path.find('\\');
        const auto part = path.substr(0, end);
        if (!part.empty()) out += (out.empty() ? "" : "\\") + std::string(part);
        if (end == std::string_view::npos) break;
        path.remove_prefix(end + 1);
    }
    return out;
}

// flock held for the life of the object; without a lock file it holds nothing.
class HiveLock {
public:
    // The lock file is created when missing; when it cannot be opened for writing, a read-only
    // descriptor still serves flock. Without any descriptor, an exclusive lock throws and a shared
    // one proceeds without locking.
    HiveLock(const std::string& hivePath, bool exclusive) {
        const std::string path = hivePath + ".lock";
        // Only a regular file is a lock: no link is followed and no FIFO opened.
        fd_ = files::openRegular(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0666);
        if (fd_ < 0) fd_ = files::openRegular(path, O_RDONLY | O_NOFOLLOW);
        if (fd_ < 0) {
            if (exclusive) throw std::runtime_error("cannot lock " + hivePath);
            return;
        }
        // Retried only while interrupted.
        while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
        }
    }
    ~HiveLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    HiveLock(const HiveLock&) = delete;
    HiveLock& operator=(const HiveLock&) = delete;

private:
    int fd_ = -1;
};

// A backslash takes the next character as it is, except that n and r become newline and carriage
// return; a lone backslash at the end is kept.
std::string unescapeString(std::string_view quoted) {
    std::string out;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '\\' && i + 1 < quoted.size()) {
            c = quoted[++i];
            if (c == 'n') c = '\n';
            else if (c == 'r') c = '\r';
        }
        out += c;
    }
    return out;
}

// Inverse of unescapeString for backslash, quote, newline and carriage return, with the
// surrounding quotes added.
std::string escapeString(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\', out += c;
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out + "\"";
}

// A quoted name at the start of the line: its text and the rest after it.
std::optional<std::pair<std::string, std::string_view>> quotedName(std::string_view line) {
    // "@" is the default value, stored under the empty name.
    if (line.starts_with('@')) return std::pair{std::string(), line.substr(1)};
    if (!line.starts_with('"')) return std::nullopt;
    for (std::size_t i = 1; i < line.size(); ++i) {
        // A backslash skips the next character, so an escaped quote does not end the name; a name
        // without a closing quote gives nullopt.
        if (line[i] == '\\') ++i;
        else if (line[i] == '"') return std::pair{unescapeString(line.substr(1, i - 1)), line.substr(i + 1)};
    }
    return std::nullopt;
}

// Keys come out in file order, and a repeated key header gives a second Key that findKey never
// reaches. Values before the first header are dropped, as are lines that are neither headers nor
// values, such as the file header and blank lines.
std::vector<Key> parseHive(std::string_view content) {
    auto nextLine = [&content] {
        const auto end = content.find('\n');
        const auto line = text::trim(content.substr(0, end));
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        return line;
    };
    std::vector<Key> keys;
    while (!content.empty()) {
        std::string line(nextLine());
        // Only hex data continues on the next line; a string value ends with its quote.
        while (line.ends_with('\\') && !content.empty()) {
            line.pop_back();
            line += nextLine();
        }
        // A continuation at the end of the file continues nothing: kept, it
        // would swallow the lines written after it.
        while (line.ends_with('\\')) line = std::string(text::trim(std::string_view(line).substr(0, line.size() - 1)));
        if (line.starts_with('[') && line.ends_with(']')) {
            const std::string path = normalisePath(std::string_view(line).substr(1, line.size() - 2));
            // "[HKEY_CURRENT_USER]" gives the root path ""; the hive name in the header is not
            // compared with the file's hive.
            const auto slash = path.find('\\');  // drop the hive's own name
            keys.push_back({slash == std::string::npos ? std::string() : path.substr(slash + 1), {}});
        } else if (const auto named = quotedName(line); named && !keys.empty()) {
            const auto rest = text::trim(named->second);
            // A name must be followed by "="; the data after it is kept trimmed but otherwise raw.
            if (rest.starts_with('='))
                keys.back().values.push_back({named->first, std::string(text::trim(rest.substr(1)))});
        }
    }
    return keys;
}

// Writes CR LF lines with a blank line after each key; data is written exactly as stored.
std::string formatHive(Hive hive, const std::vector<Key>& keys) {
    std::string out = std::string(kFileHeader) + "\r\n\r\n";
    for (const auto& key : keys) {
        out += "[" + std::string(hiveName(hive)) + (key.path.empty() ? "" : "\\" + key.path) + "]\r\n";
        for (const auto& value : key.values)
            out += (value.name.empty() ? std::string("@") : escapeString(value.name)) + "=" + value.data + "\r\n";
        out += "\r\n";
    }
    return out;
}

std::vector<Key> loadHive(Hive hive) {
    const std::string path = hiveFile(hive);
    std::error_code ec;
    // A missing hive reads as empty, and no lock file is created for it.
    if (!std::filesystem::exists(path, ec)) return {};
    HiveLock lock(path, false);
    const auto content = files::readAll(path);
    // Content that cannot be read also counts as an empty hive.
    return content ? parseHive(*content) : std::vector<Key>{};
}

// One template serves both Key* and const Key*; the first key whose path matches without regard to
// case wins.
template <typename Keys>  // const or not
auto findKey(Keys& keys, const std::string& path) -> decltype(&keys.front()) {
    const std::string wanted = normalisePath(path);
    for (auto& key : keys)
        if (equalsNoCase(key.path, wanted)) return &key;
    return nullptr;
}

// Lowercase pairs separated by commas: the bytes 'A' and 0 give "41,00".
std::string hexBytes(const std::string& bytes) {
    std::string out;
    char buffer[4];
    for (unsigned char b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x", b);
        out += (out.empty() ? "" : ",") + std::string(buffer);
    }
    return out;
}

// "41, 00" gives {0x41, 0}. An empty list gives no bytes and a trailing comma is accepted, but an
// empty middle item, a non-hex item or one above ff gives nullopt.
std::optional<std::vector<std::uint8_t>> parseHexBytes(std::string_view list) {
    std::vector<std::uint8_t> bytes;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const auto item = text::trim(list.substr(0, comma));
        unsigned value = 0;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), value, 16);
        if (item.empty() || error != std::errc() || end != item.data() + item.size() || value > 0xFF)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(value));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return bytes;
}

// UTF-16LE, low byte first, ending with a zero character: "A" gives 41,00,00,00.
std::string encodeUtf16(const std::string& utf8) {
    const QString s = QString::fromStdString(utf8) + QChar(u'\0');
    std::string bytes;
    for (const QChar c : s) {
        bytes += static_cast<char>(c.unicode() & 0xFF);
        bytes += static_cast<char>(c.unicode() >> 8);
    }
    return bytes;
}

// Tried in order: quoted string, dword, hex(2); anything else stays raw as Other.
Value decode(std::string_view data) {
    Value value;
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (data.starts_with('"') && data.ends_with('"') && data.size() >= 2) {
        value.text = unescapeString(data.substr(1, data.size() - 2));
        return value;
    }
    if (data.starts_with("dword:")) {
        const auto digits = data.substr(6);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value.dword, 16);
        if (error == std::errc() && end == digits.data() + digits.size() && !digits.empty()) {
            value.type = ValueType::DWord;
            return value;
        }
    }
    if (data.starts_with("hex(2):"))
        if (const auto bytes = parseHexBytes(data.substr(7))) {
            value.type = ValueType::ExpandString;
            value.text = text::utf16LeToUtf8(*bytes);
            return value;
        }
    value.type = ValueType::Other;
    value.text = std::string(data);
    // A partly parsed dword such as "dword:12zz" has already stored 0x12 here, so the field is
    // cleared.
    value.dword = 0;
    return value;
}

std::string encode(const Value& value, const std::string& hivePath) {
    switch (value.type) {
        case ValueType::String: return escapeString(value.text);
        case ValueType::ExpandString: return "hex(2):" + hexBytes(encodeUtf16(value.text));
        case ValueType::DWord: {
            char buffer[16];
            // 42 gives "dword:0000002a".
            std::snprintf(buffer, sizeof buffer, "dword:%08x", value.dword);
            return buffer;
        }
        case ValueType::Other: break;
    }
    // Raw data is written only when it starts with "hex", fits on one line and does not end with a
    // backslash, which parseHive would join with the next line.
    if (!value.text.starts_with("hex") || value.text.find_first_of("\r\n") != std::string::npos ||
        value.text.ends_with('\\'))
        throw std::runtime_error("cannot write " + hivePath + ": malformed raw value");
    return value.text;
}

// Runs change on the hive's keys under the writers' lock; saves when it returns true.
template <typename Change>
bool modifyHive(Hive hive, Change change) {
    const std::string path = hiveFile(hive);
    std::error_code ec;
    // A folder that cannot be created shows up as the lock's exception.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // Holding the exclusive lock from the read to the replace keeps concurrent writers from losing
    // each other's changes.
    HiveLock lock(path, true);
    const auto content = files::readAll(path);
    auto keys = content ? parseHive(*content) : std::vector<Key>{};
    // When change returns false, the file is not rewritten.
    if (!change(keys)) return false;
    files::replaceContent(path, formatHive(hive, keys));
    return true;
}

// The current user's Run key, whose string values have autostart entries.
bool isRunKey(Hive hive, const std::string& key) {
    // Only HKCU has it; the normalised key is compared with autostart::kRunKey without regard to
    // case.
    return hive == Hive::CurrentUser && equalsNoCase(normalisePath(key), autostart::kRunKey);
}

constexpr const char* kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const char* kPendingRenames = "PendingFileRenameOperations";

// REG_MULTI_SZ data ("hex(7):..."): each string ends with a zero character,
// and one more zero ends the list.
std::vector<std::string> decodeMultiString(std::string_view data) {
    std::vector<std::string> strings;
    const auto bytes = data.starts_with("hex(7):") ? parseHexBytes(data.substr(7)) : std::nullopt;
    if (!bytes) return strings;
    std::size_t start = 0;
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2)
        if ((*bytes)[i] == 0 && (*bytes)[i + 1] == 0) {
            strings.push_back(text::utf16LeToUtf8(std::span(*bytes).subspan(start, i - start)));
            start = i + 2;
        }
    if (!strings.empty() && strings.back().empty()) strings.pop_back();  // the list's end
    return strings;
}

std::string encodeMultiString(const std::vector<std::string>& strings) {
    std::string bytes;
    for (const auto& s : strings) bytes += encodeUtf16(s);
    // The two extra zero bytes end the list after the last string's own zero.
    return "hex(7):" + hexBytes(bytes + std::string(2, '\0'));
}

}  // namespace

std::optional<Value> readValue(Hive hive, const std::string& key, const std::string& name) {
    const auto keys = loadHive(hive);
    if (const Key* found = findKey(keys, key))
        for (const auto& value : found->values)
            if (equalsNoCase(value.name, name)) return decode(value.data);
    return std::nullopt;
}

// The root "" and the Run key always exist. A stored "A\B\C" makes "a\b" exist but not "A\Bx",
// since the next character must be a backslash.
bool keyExists(Hive hive, const std::string& key) {
    const std::string wanted = normalisePath(key);
    // Every user profile has its Run key, as on Windows.
    if (wanted.empty() || isRunKey(hive, wanted)) return true;
    for (const auto& k : loadHive(hive)) {
        // A key also exists as the parent of a stored key.
        if (equalsNoCase(k.path, wanted) ||
            (k.path.size() > wanted.size() && k.path[wanted.size()] == '\\' &&
             equalsNoCase(std::string_view(k.path).substr(0, wanted.size()), wanted)))
            return true;
    }
    return false;
}

std::vector<std::string> valueNames(Hive hive, const std::string& key) {
    std::vector<std::string> names;
    const auto keys = loadHive(hive);
    if (const Key* found = findKey(keys, key))
        for (const auto& value : found->values) names.push_back(value.name);
    return names;
}

namespace {

// Changes a value of the Run key and its autostart entry together: the entry
// first (a failure there changes nothing), then the hive; when the hive
// cannot be written the entry is put back as it was.
template <typename ChangeEntry, typename ChangeHive>
bool changeRunValue(const std::string& storedName, ChangeEntry changeEntry, ChangeHive changeHive) {
    // Taken before the change, so a failed hive write can put it back.
    const auto saved = autostart::savedEntry(storedName);
    changeEntry();
    try {
        return changeHive();
    } catch (...) {
        autostart::restoreEntry(storedName, saved);
        throw;
    }
}

// The name under which the key stores the value (names compare without
// regard to case), or name when it has none.
std::string storedValueName(Hive hive, const std::string& key, const std::string& name) {
    // Read under its own shared lock before the write's exclusive lock is taken.
    for (auto& stored : valueNames(hive, key))
        if (equalsNoCase(stored, name)) return stored;
    return name;
}

}  // namespace

void writeValue(Hive hive, const std::string& key, const std::string& name, const Value& value) {
    // Encoding first means a malformed raw value throws before the lock is taken or any autostart
    // entry is touched.
    const std::string data = encode(value, hiveFile(hive));
    const auto write = [&] {
        return modifyHive(hive, [&](std::vector<Key>& keys) {
            Key* found = findKey(keys, key);
            // A missing key is appended at the end under its normalised path.
            if (!found) found = &keys.emplace_back(Key{normalisePath(key), {}});
            for (auto& existing : found->values)
                if (equalsNoCase(existing.name, name)) {
                    // Replaced in place, so the stored spelling and position of the name are kept.
                    existing.data = data;
                    return true;
                }
            found->values.push_back({name, data});
            return true;
        });
    };
    if (!isRunKey(hive, key)) {
        write();
        return;
    }
    // Using the stored spelling makes "MyApp" and "myapp" the same autostart entry.
    const std::string storedName = storedValueName(hive, key, name);
    changeRunValue(
        storedName,
        [&] {
            // Only string types have an autostart entry; writing another type removes the entry.
            if (value.type == ValueType::String || value.type == ValueType::ExpandString)
                autostart::writeEntry(storedName, value.text);
            else
                autostart::removeEntry(storedName);
        },
        write);
}

bool deleteValue(Hive hive, const std::string& key, const std::string& name) {
    // A value that is absent returns false without taking the writers' lock.
    if (!readValue(hive, key, name)) return false;
    const auto erase = [&] {
        return modifyHive(hive, [&](std::vector<Key>& keys) {
            Key* found = findKey(keys, key);
            // Every value whose name matches without regard to case is removed; when none remains
            // to remove, nothing is saved.
            return found && std::erase_if(found->values, [&](const RawValue& v) { return equalsNoCase(v.name, name); }) > 0;
        });
    };
    if (!isRunKey(hive, key)) return erase();
    const std::string storedName = storedValueName(hive, key, name);
    return changeRunValue(storedName, [&] { autostart::removeEntry(storedName); }, erase);
}

void scheduleDeleteAtRestart(const std::string& path) {
    modifyHive(Hive::LocalMachine, [&](std::vector<Key>& keys) {
        Key* found = findKey(keys, kSessionManager);
        if (!found) found = &keys.emplace_back(Key{kSessionManager, {}});
        auto value = std::find_if(found->values.begin(), found->values.end(),
                                  [](const RawValue& v) { return equalsNoCase(v.name, kPendingRenames); });
        // Added at the end of the key when missing; its empty data decodes to no strings.
        if (value == found->values.end()) value = found->values.insert(value, {kPendingRenames, {}});
        auto strings = decodeMultiString(value->data);
        strings.push_back("\\??\\" + path);
        // The empty new name marks the pair as a deletion.
        strings.emplace_back();
        value->data = encodeMultiString(strings);
        return true;
    });
}

std::vector<std::string> pendingFileRenameOperations() {
    const auto keys = loadHive(Hive::LocalMachine);
    if (const Key* found = findKey(keys, kSessionManager))
        for (const auto& value : found->values)
            if (equalsNoCase(value.name, kPendingRenames)) return decodeMultiString(value.data);
    return {};
}

}  // namespace platform::registry
