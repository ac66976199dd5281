/*
 * Converts log entries to and from one text line each and keeps the monitor's log in memory.
 * FormatLogEntry escapes both fields and doubles every ">" of the title, and ParseLine undoes this
 * in reverse order. MonitorLog loads the file once when constructed, appends under its mutex and
 * rewrites the whole file on save.
 */
#include "monitor/core/monitor_log.h"

#include <cerrno>

#include "platform/file_util.h"
#include "platform/text_util.h"
#include "common/date_time_text.h"
#include "common/log_escape.h"
#include "common/text_file.h"

namespace monitor {
namespace {

// Splits at the bracketed time and then at the first lone ">": "[t]x>>y>z>w" gives time "t", title
// "x>y" and description "z>w". A line with no lone ">" is all title, with an empty description,
// and a line without "[" and a later "]" is dropped.
std::optional<LogEntry> ParseLine(std::string_view line) {
    const auto open = line.find('[');
    if (open == std::string_view::npos) return std::nullopt;
    const auto close = line.find(']', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    LogEntry entry;
    entry.time = std::string(line.substr(open + 1, close - open - 1));
    const std::string_view rest = line.substr(close + 1);
    std::size_t i = 0;
    while (i < rest.size()) {
        if (rest[i] != '>') {
            ++i;
        } else if (i + 1 < rest.size() && rest[i + 1] == '>') {
            i += 2;
        } else {
            break;
        }
    }
    entry.title = common::UnescapeLogText(platform::text::replaceAll(rest.substr(0, i), ">>", ">"));
    if (i < rest.size()) entry.description = common::UnescapeLogText(rest.substr(i + 1));
    return entry;
}

}  // namespace

std::string FormatLogEntry(const LogEntry& entry) {
    return "[" + entry.time + "]" + platform::text::replaceAll(common::EscapeLogText(entry.title), ">", ">>") + ">" +
           common::EscapeLogText(entry.description);
}

std::vector<LogEntry> ParseLogText(std::string_view text) {
    std::vector<LogEntry> entries;
    // Lines end at CR LF, LF or a lone CR.
    while (!text.empty()) {
        const auto end = text.find_first_of("\r\n");
        if (auto entry = ParseLine(text.substr(0, end))) entries.push_back(std::move(*entry));
        if (end == std::string_view::npos) break;
        // A CR LF pair is skipped as one line end, so it does not make an extra empty line.
        text.remove_prefix(end + (text.substr(end).starts_with("\r\n") ? 2 : 1));
    }
    return entries;
}

MonitorLog::MonitorLog(std::string path, Clock clock) : path_(std::move(path)), clock_(std::move(clock)) {
    const auto content = platform::files::readAll(path_);
    // errno is read right after the failed read. A missing file (ENOENT) is a new, empty log and
    // not an error.
    if (content) entries_ = ParseLogText(*content);
    else if (errno != ENOENT) loadError_ = "Cannot open file \"" + path_ + "\": " + platform::files::openErrorText(errno);
}

void MonitorLog::add(const std::string& title, const std::string& description) {
    // Stamped before locking, so the clock runs outside the mutex.
    LogEntry entry{common::DefaultDateTimeText(clock_()), title, description};
    const std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

void MonitorLog::save() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> lines;
    lines.reserve(entries_.size());
    // Formatted and written under the lock, so the file holds one consistent list even while add
    // runs on another thread.
    for (const auto& entry : entries_) lines.push_back(FormatLogEntry(entry));
    common::ReplaceTextFile(path_, common::JoinCrLf(lines));
}

std::vector<LogEntry> MonitorLog::entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
}

}  // namespace monitor
