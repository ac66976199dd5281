/*
 * Reads system facts from /proc texts, os-release files, uname and environment variables. A
 * missing or unreadable file counts as empty text, so each reader falls back: to an
 * architecture-based processor name, a description without product, or a zero memory status. The
 * argument-free osDescription gathers the parts and the three-argument form only joins them.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <optional>
#include <sstream>

#include "platform/file_util.h"
#include "platform/text_util.h"

namespace platform {
namespace {

constexpr std::size_t kMaxProcessorName = 48;

std::string procText(const char* path) { return files::readAll(path).value_or(std::string()); }

// The value of the first "name : value" line of a /proc style text.
std::optional<std::string> fieldOf(const std::string& content, std::string_view name) {
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        // The name is compared after trimming, so a line with model name, a tab and a colon
        // matches; the first matching line wins.
        if (colon != std::string::npos && text::trim(std::string_view(line).substr(0, colon)) == name)
            return std::string(text::trim(std::string_view(line).substr(colon + 1)));
    }
    return std::nullopt;
}

// The value of KEY=value in an os-release file, without its shell quoting;
// empty when the file is missing or no regular file.
std::string osReleaseValue(const std::string& path, std::string_view key) {
    std::istringstream in(files::readAll(path).value_or(std::string()));
    std::string line;
    while (std::getline(in, line)) {
        std::string_view rest = text::trim(line);
        // The key must be followed directly by '=', so PRETTY does not match PRETTY_NAME.
        if (!rest.starts_with(key) || rest.substr(key.size(), 1) != "=") continue;
        rest.remove_prefix(key.size() + 1);
        // Quotes are stripped only when both ends carry the same one; an unquoted value is kept as
        // written.
        if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front()) {
            const char quote = rest.front();
            rest = rest.substr(1, rest.size() - 2);
            std::string value;
            for (std::size_t i = 0; i < rest.size(); ++i) {
                // Within double quotes a backslash takes the next character literally; within
                // single quotes every character stays.
                if (quote == '"' && rest[i] == '\\' && i + 1 < rest.size()) ++i;
                value += rest[i];
            }
            return value;
        }
        return std::string(rest);
    }
    return {};
}

std::string machine() {
    utsname names{};
    return ::uname(&names) == 0 ? std::string(names.machine) : std::string();
}

}  // namespace

std::string processorName() {
    const std::string cpuinfo = procText("/proc/cpuinfo");
    std::optional<std::string> name = fieldOf(cpuinfo, "model name");
    if (!name || name->empty()) name = fieldOf(cpuinfo, "Processor");
    if (!name || name->empty()) {
        const std::string arch = machine();
        // For example an aarch64 machine with neither field yields aarch64 processor.
        name = arch.empty() ? "Unknown processor" : arch + " processor";
    }
    return text::truncateChars(*name, kMaxProcessorName);
}

std::string osDescription() {
    std::string product = osReleaseValue("/etc/os-release", "PRETTY_NAME");
    if (product.empty()) product = osReleaseValue("/usr/lib/os-release", "PRETTY_NAME");
    const std::string servicePack;  // Linux has none
    const std::string arch = machine();
    // Only x86_64 and aarch64 count as 64-bit; any other machine name gets no 64-bit part.
    return osDescription(product, servicePack, arch == "x86_64" || arch == "aarch64");
}

std::string osDescription(const std::string& product, const std::string& servicePack, bool is64) {
    std::string description;
    // Example: product Example OS 1, an empty service pack and is64 give Example OS 1 64-bit;
    // empty parts add no blank.
    for (const std::string& part : {product, servicePack, std::string(is64 ? "64-bit" : "")}) {
        if (part.empty()) continue;
        if (!description.empty()) description += ' ';
        description += part;
    }
    return description;
}

MemoryStatus memoryStatus() {
    const std::string meminfo = procText("/proc/meminfo");
    auto kib = [&meminfo](std::string_view name) -> std::uint64_t {
        const auto value = fieldOf(meminfo, name);
        // strtoull reads the leading number and ignores the kB unit; a missing field is 0.
        return value ? std::strtoull(value->c_str(), nullptr, 10) : 0;
    };
    MemoryStatus status;
    const std::uint64_t total = kib("MemTotal");
    std::uint64_t available = kib("MemAvailable");
    // Without MemAvailable, free memory plus buffers and cache stands in.
    if (available == 0) available = kib("MemFree") + kib("Buffers") + kib("Cached");
    status.totalPhysical = total * 1024;
    // Example: total 8000000 and available 2000000 kB give 100 - 25 = 75 percent; a zero total or
    // an available above total leaves the load at 0.
    if (total > 0 && available <= total)
        status.memoryLoad = static_cast<std::uint32_t>(100 - available * 100 / total);
    return status;
}

bool isRemoteSession() {
    for (const char* variable : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY", "XRDP_SESSION", "VNCDESKTOP"}) {
        // A variable set to an empty text does not count.
        const char* value = std::getenv(variable);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace platform
