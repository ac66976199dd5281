#include "platform/ini_file.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <stdexcept>

#include "platform/file_util.h"
#include "platform/text_util.h"

namespace platform {
namespace {

using text::equalsNoCase;
using text::trim;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::vector<std::string> splitLines(std::string_view content) {
    if (content.starts_with(kBom)) content.remove_prefix(kBom.size());
    std::vector<std::string> lines;
    while (!content.empty()) {
        const auto end = content.find('\n');
        std::string_view line = content.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        content.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string> readLines(const std::string& path) {
    const auto content = files::readAll(path);
    return content ? splitLines(*content) : std::vector<std::string>{};
}

// "[name]" gives name; the name ends at the first "]".
std::optional<std::string_view> sectionName(std::string_view line) {
    line = trim(line);
    if (!line.starts_with('[')) return std::nullopt;
    line.remove_prefix(1);
    return trim(line.substr(0, line.find(']')));
}

struct KeyValue {
    std::string_view key, value;
};

std::optional<KeyValue> keyValue(std::string_view line) {
    line = trim(line);
    const auto eq = line.find('=');
    if (line.empty() || line.front() == ';' || eq == std::string_view::npos) return std::nullopt;
    return KeyValue{trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
}

// The first section of that name: index of its header and one past its last line.
struct SectionRange {
    std::size_t header, end;
};

std::optional<SectionRange> findSection(const std::vector<std::string>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto name = sectionName(lines[i]);
        if (!name || !equalsNoCase(*name, section)) continue;
        std::size_t end = i + 1;
        while (end < lines.size() && !sectionName(lines[end])) ++end;
        return SectionRange{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> findKey(const std::vector<std::string>& lines, const SectionRange& range,
                                   std::string_view key) {
    for (std::size_t i = range.header + 1; i < range.end; ++i) {
        const auto kv = keyValue(lines[i]);
        if (kv && equalsNoCase(kv->key, key)) return i;
    }
    return std::nullopt;
}

// A value in matching single or double quotes is read without them.
std::string_view unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Decimal or "$"/"0x" hexadecimal with an optional sign, into a signed integer
// of the given width: decimal within its signed range, hexadecimal over all its
// bits (so "$FFFFFFFF" is -1 in 32 bits).
template <typename Int>
std::optional<Int> parseInteger(std::string_view s) {
    using Unsigned = std::make_unsigned_t<Int>;
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.starts_with('$')) {
        base = 16;
        s.remove_prefix(1);
    } else if (s.starts_with("0x") || s.starts_with("0X")) {
        base = 16;
        s.remove_prefix(2);
    }
    Unsigned magnitude = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    const auto maxPositive = static_cast<Unsigned>(std::numeric_limits<Int>::max());
    if (base == 10 && magnitude > maxPositive + (negative ? 1u : 0u)) return std::nullopt;
    if (negative) magnitude = static_cast<Unsigned>(Unsigned{0} - magnitude);
    return static_cast<Int>(magnitude);
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

std::string IniFile::readString(const std::string& section, const std::string& key, const std::string& def) const {
    const auto lines = readLines(path_);
    std::string_view value = def;
    if (const auto range = findSection(lines, section))
        if (const auto index = findKey(lines, *range, key)) value = unquote(keyValue(lines[*index])->value);
    return text::truncateChars(value, kMaxValueLength);
}

std::vector<std::pair<std::string, std::string>> IniFile::readSection(const std::string& section) const {
    const auto lines = readLines(path_);
    std::vector<std::pair<std::string, std::string>> entries;
    const auto range = findSection(lines, section);
    if (!range) return entries;
    for (std::size_t i = range->header + 1; i < range->end; ++i) {
        const auto kv = keyValue(lines[i]);
        if (!kv || findKey(lines, *range, kv->key) != i) continue;
        entries.emplace_back(kv->key, text::truncateChars(unquote(kv->value), kMaxValueLength));
    }
    return entries;
}

int IniFile::readInteger(const std::string& section, const std::string& key, int def) const {
    return parseInteger<int>(readString(section, key, std::string())).value_or(def);
}

std::int64_t IniFile::readInt64(const std::string& section, const std::string& key, std::int64_t def) const {
    return parseInteger<std::int64_t>(readString(section, key, std::string())).value_or(def);
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool def) const {
    return readInteger(section, key, def ? 1 : 0) != 0;
}

std::vector<std::string> IniFile::sections() const {
    std::vector<std::string> names;
    for (const auto& line : readLines(path_)) {
        const auto name = sectionName(line);
        if (!name) continue;
        bool known = false;
        for (const auto& n : names) known = known || equalsNoCase(n, *name);
        if (!known) names.emplace_back(*name);
    }
    return names;
}

void IniFile::writeString(const std::string& section, const std::string& key, const std::string& value) {
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) ||
        section.find(']') != std::string::npos || key.find('=') != std::string::npos || trim(key).empty())
        throw std::runtime_error("cannot write " + path_ + ": invalid section, key or value");

    auto lines = readLines(path_);
    const std::string entry = std::string(trim(key)) + "=" + value;
    if (const auto range = findSection(lines, section)) {
        if (const auto index = findKey(lines, *range, key)) {
            lines[*index] = std::string(keyValue(lines[*index])->key) + "=" + value;  // keeps its spelling
        } else {
            std::size_t last = range->header;  // after the section's last non-blank line
            for (std::size_t i = range->header + 1; i < range->end; ++i)
                if (!trim(lines[i]).empty()) last = i;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last + 1), entry);
        }
    } else {
        lines.push_back("[" + std::string(trim(section)) + "]");
        lines.push_back(entry);
    }

    std::string content;
    for (const auto& line : lines) content += line + "\r\n";
    files::replaceContent(path_, content);
}

void IniFile::writeInteger(const std::string& section, const std::string& key, int value) {
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
    writeString(section, key, value ? "1" : "0");
}

}  // namespace platform
