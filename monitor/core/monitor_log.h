#pragma once
// The monitor log ostrivelgui.log: entries of a time text, a title and a
// description, held in memory and written whole only when saved. One line per
// entry: "[" time "]" title ">" description CR LF, the title and the
// description escaped (common::EscapeLogText) and every ">" of the title
// doubled, so that one entry is one line and reads back unchanged.
#include <QDateTime>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

struct LogEntry {
    std::string time, title, description;
    bool operator==(const LogEntry&) const = default;
};

// The file's line of an entry, without its line end.
std::string FormatLogEntry(const LogEntry& entry);
// Entries read back from a file's text: a line needs a "[" and a later "]";
// the first ">" that is not part of a ">>" pair ends the title.
std::vector<LogEntry> ParseLogText(std::string_view text);

class MonitorLog {
public:
    using Clock = std::function<QDateTime()>;

    // Binds the log to its file and loads the entries it holds when it
    // exists. A file that exists but cannot be read, or is no regular file
    // (a FIFO, a device), leaves the list empty; loadError() tells why.
    explicit MonitorLog(std::string path, Clock clock = &QDateTime::currentDateTime);

    // Appends an entry stamped with the local date and time. Additions and
    // saves from different threads never interleave.
    void add(const std::string& title, const std::string& description);
    // Replaces the whole file, so that a file that cannot be written (a full
    // disk) keeps its old entries whole; throws std::runtime_error naming it
    // on failure.
    void save() const;

    std::vector<LogEntry> entries() const;
    const std::string& path() const { return path_; }
    // Empty when the file was loaded or did not exist.
    const std::string& loadError() const { return loadError_; }

private:
    std::string path_;
    std::string loadError_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

}  // namespace monitor
