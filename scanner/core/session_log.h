#pragma once
// The session log: lines of a date-time, a category and a text, appended from
// any thread, saved whole and copied as one text.
#include <QDateTime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace scanner {

// Format("%s: %s>%s") of the date-time text, the category and the text.
std::string FormatLogLine(const QDateTime& when, const std::string& category, const std::string& text);

class SessionLog {
public:
    // Gets each new line with its category as given, in the order of the
    // store, on the thread that added it and under the log's lock: it must
    // only hand the line on (never call back into the log).
    using Listener = std::function<void(const std::string& category, const std::string& line)>;
    using Clock = std::function<QDateTime()>;

    explicit SessionLog(Clock clock = &QDateTime::currentDateTime);

    void setListener(Listener listener);

    // Appends one line stamped with the local date and time; the category
    // and text are escaped (common::EscapeLogText), so that no text can start
    // a line of its own. Safe from any thread.
    void AddLogLine(const std::string& category, const std::string& text);

    // Every line followed by CR LF.
    std::string text() const;
    std::vector<std::string> lines() const;
    // Writes text() to the file through a temporary file and a rename, so
    // that readers never see a partial log and a failed write (a full disk)
    // keeps the old file; throws naming the file on failure. Appends wait for
    // a save in progress.
    void save(const std::string& path) const;
    void clear();

private:
    Clock clock_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    Listener listener_;
};

}  // namespace scanner
