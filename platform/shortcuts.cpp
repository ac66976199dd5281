/*
 * Finds what a shortcut starts: a shell link's local target path, or the program named by a
 * desktop entry's Exec key. Shell links are read through liblnk over a descriptor held by
 * LinkFile, whose destructor releases whatever was acquired. Desktop entries pass three steps in
 * order: the Exec value is found in its group, its string escapes are undone, then it is split
 * into arguments, and the first argument is the program.
 */
#include "platform/shortcuts.h"

#include <liblnk.h>
#include <unistd.h>

#include "platform/file_util.h"
#include "platform/processes.h"
#include "platform/text_util.h"

namespace platform {
namespace {

// Holds the descriptor and liblnk handle for one read, so every early return of shellLinkTarget
// releases them; open records whether a close is due.
struct LinkFile {
    int fd = -1;  // the regular file, opened before the library opens it again
    liblnk_file_t* file = nullptr;
    bool open = false;
    // Releases in reverse order: the library file is closed before it is freed, and the descriptor
    // is closed last.
    ~LinkFile() {
        if (open) liblnk_file_close(file, nullptr);
        if (file) liblnk_file_free(&file, nullptr);
        if (fd >= 0) ::close(fd);
    }
};

// The string escapes of a desktop entry value: \s \n \t \r \\.
std::string unescapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that is the last character is kept as is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (const char c = value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            // The escaped character is consumed with its backslash, so a doubled backslash
            // followed by s stays three characters instead of becoming a backslash and a space.
            default: out += '\\', out += c; break;  // kept for the Exec rules
        }
    }
    return out;
}

// The value of the key in the "Desktop Entry" group, as stored.
std::optional<std::string> desktopEntryValue(const std::string& content, std::string_view wanted) {
    bool inGroup = false;
    std::string_view rest = content;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const auto line = text::trim(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.starts_with('[')) {
            // Any other group header ends the group; keys match exactly, so Exec[de] or #Exec
            // never match Exec, and the first match wins.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (inGroup && equals != std::string_view::npos && text::trim(line.substr(0, equals)) == wanted)
            return std::string(text::trim(line.substr(equals + 1)));
    }
    return std::nullopt;
}

}  // namespace

std::string shellLinkTarget(const std::string& path) {
    // The library opens files by name: it is given the name of the regular
    // file opened here, so that it never opens a FIFO or a device.
    LinkFile link;
    link.fd = files::openRegular(path, O_RDONLY);
    if (link.fd < 0 || liblnk_file_initialize(&link.file, nullptr) != 1) return {};
    liblnk_error_t* error = nullptr;
    // This path names the descriptor opened above, so the library reads that very file.
    const std::string opened = "/proc/self/fd/" + std::to_string(link.fd);
    link.open = liblnk_file_open(link.file, opened.c_str(), LIBLNK_OPEN_READ, &error) == 1;
    if (error) liblnk_error_free(&error);
    std::size_t size = 0;
    if (!link.open || liblnk_file_get_utf8_local_path_size(link.file, &size, nullptr) != 1 || size == 0) return {};
    std::string target(size, '\0');
    if (liblnk_file_get_utf8_local_path(link.file, reinterpret_cast<std::uint8_t*>(target.data()), size, nullptr) != 1)
        return {};
    target.resize(target.find('\0'));
    for (char& c : target)
        if (c == '\\') c = '/';
    // For example Z:/home/u/a.exe becomes /home/u/a.exe; other drive letters stay as they are.
    if (target.size() >= 3 && (target[0] == 'Z' || target[0] == 'z') && target[1] == ':' && target[2] == '/')
        target.erase(0, 2);
    return target;
}

std::optional<std::vector<std::string>> splitExecValue(std::string_view exec) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\') {
                // Inside quotes a backslash must escape one of four characters; anything else, or
                // a backslash at the end, fails the whole value.
                if (i + 1 == exec.size() || std::string_view("\"`$\\").find(exec[i + 1]) == std::string_view::npos)
                    return std::nullopt;
                current += exec[++i];
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (inArgument) args.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else if (c == '"') {
            // A quote also starts an argument, so two quotes alone give an empty argument, and
            // quotes in mid-word join onto that word.
            quoted = inArgument = true;
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            current += exec[++i];
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted) return std::nullopt;
    if (inArgument) args.push_back(std::move(current));
    return args;
}

std::string desktopEntryProgram(const std::string& path) {
    const auto content = files::readAll(path);
    if (!content) return {};
    const auto exec = desktopEntryValue(*content, "Exec");
    if (!exec) return {};
    const auto args = splitExecValue(unescapeValue(*exec));
    if (!args || args->empty()) return {};
    const std::string& program = args->front();
    // Any name not starting with '/', even one holding a folder, goes to searchPath.
    return program.starts_with('/') ? program : searchPath(program);
}

}  // namespace platform
