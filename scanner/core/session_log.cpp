/*
 * Appends formatted, escaped lines to a vector under one mutex and hands each one to an optional
 * listener. text() and save() join the lines with CR LF.
 */
#include "scanner/core/session_log.h"

#include "platform/file_util.h"
#include "common/date_time_text.h"
#include "common/log_escape.h"
#include "common/text_file.h"

namespace scanner {

std::string FormatLogLine(const QDateTime& when, const std::string& category, const std::string& text) {
    return common::DefaultDateTimeText(when) + ": " + category + ">" + text;
}

SessionLog::SessionLog(Clock clock) : clock_(std::move(clock)) {}

void SessionLog::setListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void SessionLog::AddLogLine(const std::string& category, const std::string& text) {
    // The clock and the escaping run before the lock is taken. The listener gets the category
    // unescaped but the stored, escaped line.
    std::string line = FormatLogLine(clock_(), common::EscapeLogText(category), common::EscapeLogText(text));
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    if (listener_) listener_(category, lines_.back());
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
    // The lock is held through the write, so appends and clears wait until the file is replaced.
    platform::files::replaceContent(path, common::JoinCrLf(lines_));
}

void SessionLog::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace scanner
