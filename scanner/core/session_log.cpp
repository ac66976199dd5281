#include "scanner/core/session_log.h"

#include "platform/file_util.h"
#include "common/date_time_text.h"
#include "common/text_file.h"

namespace scanner {

namespace {

// A text with its control characters written out ("\r", "\n", "\t", else
// "\xHH"), so that one call gives exactly one line.
std::string EscapeControls(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r')
            escaped += "\\r";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\t')
            escaped += "\\t";
        else if (byte < 0x20 || byte == 0x7F)
            escaped += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
        else
            escaped += c;
    }
    return escaped;
}

}  // namespace

std::string FormatLogLine(const QDateTime& when, const std::string& category, const std::string& text) {
    return common::DefaultDateTimeText(when) + ": " + category + ">" + text;
}

SessionLog::SessionLog(Clock clock) : clock_(std::move(clock)) {}

void SessionLog::setListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void SessionLog::AddLogLine(const std::string& category, const std::string& text) {
    std::string line = FormatLogLine(clock_(), EscapeControls(category), EscapeControls(text));
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    if (listener_) listener_(lines_.back());
}

std::string SessionLog::text() const {
    std::lock_guard lock(mutex_);
    return common::JoinCrLf(lines_);
}

std::vector<std::string> SessionLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void SessionLog::save(const std::string& path) const {
    std::lock_guard lock(mutex_);
    platform::files::replaceContent(path, common::JoinCrLf(lines_));
}

void SessionLog::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace scanner
