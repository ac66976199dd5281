/*
 * Keeps one XDG autostart .desktop file per Run value name under the user's config folder, as the
 * mirror of that registry key. writeEntry splits the Run command with splitCommand, quotes each
 * argument and applies the file's string escapes through execLine, then appends a marker line that
 * carries the value name. writtenByLayer looks for that marker, and writeEntry and removeEntry
 * leave any file without it alone. savedEntry and restoreEntry work as a pair: the caller takes
 * the old content before changing a value and puts it back if that change fails.
 */
#include "platform/autostart.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "platform/file_util.h"
#include "platform/special_folders.h"

namespace platform::autostart {
namespace {

namespace fs = std::filesystem;

// Marks the entries this layer wrote; other files are never touched.
constexpr std::string_view kMarkerKey = "X-Norvask-Run-Value=";

// Escapes of the file format for a string value: backslash, line breaks, tab.
std::string escapeValue(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out += c;
        }
    }
    return out;
}

// One argument, always quoted: inside the quotes ", `, $ and \ take a backslash.
std::string quoteArgument(std::string_view arg) {
    // Example: the argument a"b$ becomes "a\"b\$", and 50% becomes "50%%".
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';  // a literal percent sign is "%%"
        out += c;
    }
    return out + "\"";
}

// A value name as a file name: "%" and "/" escaped, and a name of dots only.
std::string fileNameFor(const std::string& valueName) {
    std::string out;
    for (char c : valueName) {
        if (c == '%') out += "%25";
        else if (c == '/') out += "%2F";
        else out += c;
    }
    // Escaping "%" first keeps the mapping one to one: "a/b" gives "a%2Fb", while a literal
    // "a%2Fb" gives "a%252Fb". A name of dots only, such as "..", would name a folder, so it
    // becomes "%2E..". An empty name becomes "%2E".
    if (out.find_first_not_of('.') == std::string::npos) out = "%2E" + out;
    return out;
}

bool isFile(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

// False when the file cannot be read; any line that starts with the marker key marks the file.
bool writtenByLayer(const std::string& path) {
    const auto content = files::readAll(path);
    if (!content) return false;
    std::istringstream lines(*content);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(kMarkerKey)) return true;
    return false;
}

std::string entryPath(const std::string& valueName) {
    return configHomeFolder() + "/autostart/" + fileNameFor(valueName) + ".desktop";
}

std::vector<std::string> splitCommand(const std::string& command) {
    std::vector<std::string> args;
    std::string_view rest = command;
    auto skipBlanks = [&rest] {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    };
    skipBlanks();
    // A leading quote ends at the next quote, or at the end of the text when there is none; the
    // words after it are split by the loop below.
    if (rest.starts_with('"')) {
        const auto close = rest.find('"', 1);
        args.emplace_back(rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        rest.remove_prefix(close == std::string_view::npos ? rest.size() : close + 1);
    } else if (!rest.empty() && isFile(std::string(rest))) {
        return {std::string(rest)};
    }
    while (true) {
        skipBlanks();
        if (rest.empty()) break;
        std::string word;
        bool quoted = false;
        // Quotes switch grouping and are dropped: prog a "b c"d gives prog, a and "b cd".
        while (!rest.empty() && (quoted || (rest.front() != ' ' && rest.front() != '\t'))) {
            if (rest.front() == '"') quoted = !quoted;
            else word += rest.front();
            rest.remove_prefix(1);
        }
        args.push_back(std::move(word));
    }
    return args;
}

std::string execLine(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& arg : args) line += (line.empty() ? "" : " ") + quoteArgument(arg);
    // The string escapes come after quoting, so a backslash is doubled twice: C:\x becomes
    // "C:\\x", then "C:\\\\x" in the file.
    return escapeValue(line);
}

void writeEntry(const std::string& valueName, const std::string& command) {
    const std::string path = entryPath(valueName);
    // An existing file without the marker is left alone, and no error is raised.
    if (isFile(path) && !writtenByLayer(path)) return;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const auto args = splitCommand(command);
    const std::string content = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=" + escapeValue(valueName) + "\n"
                                "Exec=" + execLine(args.empty() ? std::vector<std::string>{command} : args) + "\n" +
                                std::string(kMarkerKey) + escapeValue(valueName) + "\n";
    files::replaceContent(path, content);
}

void removeEntry(const std::string& valueName) {
    const std::string path = entryPath(valueName);
    if (!writtenByLayer(path)) return;
    std::error_code ec;
    // fs::remove reports no error for a file that is already gone, so that case throws nothing.
    if (!fs::remove(path, ec) && ec) throw std::runtime_error("cannot remove " + path + ": " + ec.message());
}

std::optional<std::string> savedEntry(const std::string& valueName) {
    const std::string path = entryPath(valueName);
    return writtenByLayer(path) ? files::readAll(path) : std::nullopt;
}

void restoreEntry(const std::string& valueName, const std::optional<std::string>& saved) {
    const std::string path = entryPath(valueName);
    std::error_code ec;
    // The saved content is rewritten whether or not the current file has the marker; a removal
    // error is ignored.
    if (saved) files::replaceContent(path, *saved);
    else if (writtenByLayer(path)) fs::remove(path, ec);
}

}  // namespace platform::autostart
