#include "scanner/core/session_log.h"

#include "scanner/core/date_time_text.h"
#include "scanner/core/text_file.h"

namespace scanner {

namespace {

// Splits at CR LF, LF or CR, as a memo shows such a text.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(current));
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current += c;
        }
    }
    lines.push_back(std::move(current));
    return lines;
}

}  // namespace

std::string FormatLogLine(const QDateTime& when, const std::string& category, const std::string& text) {
    return DefaultDateTimeText(when) + ": " + category + ">" + text;
}

SessionLog::SessionLog(Clock clock) : clock_(std::move(clock)) {}

void SessionLog::setListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void SessionLog::AddLogLine(const std::string& category, const std::string& text) {
    auto added = SplitLines(FormatLogLine(clock_(), category, text));
    std::lock_guard lock(mutex_);
    for (auto& line : added) {
        lines_.push_back(std::move(line));
        if (listener_) listener_(lines_.back());
    }
}

std::string SessionLog::text() const {
    std::lock_guard lock(mutex_);
    return JoinCrLf(lines_);
}

std::vector<std::string> SessionLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void SessionLog::save(const std::string& path) const {
    std::lock_guard lock(mutex_);
    WriteTextFile(path, JoinCrLf(lines_));
}

void SessionLog::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace scanner
