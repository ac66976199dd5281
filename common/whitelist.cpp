/*
 * Decides whether a path is whitelisted. Rows ending in the separator are folders matched anywhere
 * in the path, and other rows are exact paths. WhitelistMatcher sorts rows into a set of exact
 * files, folders keyed by their last segment, and loose folders that are scanned in turn.
 * WhitelistDatabase rebuilds the matcher whenever the data version changes, and can also create or
 * clear the table.
 */
#include "common/whitelist.h"

#include "common/app_paths.h"

namespace common {

bool WhitelistRowMatches(const std::string& row, const std::string& path) {
    if (row.empty()) return false;
    // A folder row matches as a plain substring, so it can also match where it begins in the
    // middle of one of the path's segments.
    if (row.back() == kSeparator) return path.find(row) != std::string::npos;
    return row == path;
}

WhitelistMatcher::WhitelistMatcher(const std::vector<std::string>& rows) {
    for (const auto& row : rows) {
        std::string e = row;
        if (e.empty()) continue;
        if (e.back() != kSeparator) {
            files_.insert(std::move(e));
            continue;
        }
        // The key is the row's last segment with its trailing separator. A row with no earlier
        // separator, including a lone separator, goes to looseFolders_ instead.
        const auto previous = e.size() < 2 ? std::string::npos : e.rfind(kSeparator, e.size() - 2);
        if (previous == std::string::npos)
            looseFolders_.push_back(std::move(e));
        else
            foldersBySegment_[e.substr(previous + 1)].push_back(e);
    }
}

bool WhitelistMatcher::matches(const std::string& p) const {
    if (files_.contains(p)) return true;
    std::size_t segmentStart = 0;
    for (std::size_t end = p.find(kSeparator); end != std::string::npos; end = p.find(kSeparator, end + 1)) {
        // The segment keeps its trailing separator so that it has the same form as the keys.
        const std::string_view segment(p.data() + segmentStart, end + 1 - segmentStart);
        segmentStart = end + 1;
        const auto found = foldersBySegment_.find(segment);
        if (found == foldersBySegment_.end()) continue;
        for (const auto& folder : found->second)
            if (folder.size() <= end + 1 && p.compare(end + 1 - folder.size(), folder.size(), folder) == 0) return true;
    }
    for (const auto& folder : looseFolders_)
        if (p.find(folder) != std::string::npos) return true;
    return false;
}

WhitelistDatabase::WhitelistDatabase(const std::string& fileName, const std::string& password)
    : db_(std::make_unique<platform::Database>(fileName, password)),
      table_(std::make_unique<platform::Table>(*db_, "info")) {}

bool WhitelistDatabase::IsWhitelisted(const std::string& path) {
    // The version is taken before the rows: a commit in between only causes
    // one more reload.
    const std::uint64_t version = db_->dataVersion(kOtherChangesInterval);
    if (version != loadedVersion_) {
        matcher_ = WhitelistMatcher(table_->fieldValues("filepath"));
        loadedVersion_ = version;
    }
    return matcher_.matches(path);
}

void WhitelistDatabase::ClearWhitelist() {
    table_->removeAll();
    table_->refresh();
}

void WhitelistDatabase::create(const std::string& fileName, const std::string& password,
                               const std::vector<std::string>& rows) {
    platform::Database db(fileName, password, platform::Database::Mode::Create);
    // The schema and every row are committed together, only after the last row is posted.
    platform::Transaction transaction(db);
    db.exec(
        "CREATE TABLE info (filepath TEXT);"
        "CREATE INDEX indexname ON info (filepath);");
    platform::Table table(db, "info");
    for (const auto& row : rows) {
        table.append();
        table.setField("filepath", row);
        table.post();
    }
    transaction.commit();
}

}  // namespace common
