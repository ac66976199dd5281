#pragma once
// The whitelist database whitelist.abs: table info, field filepath, index
// indexname. A folder row ends with the separator and matches anywhere in a
// path; any other row matches the whole path. Paths are bytes compared
// exactly: letter case counts and a name need not be UTF-8.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/database.h"

namespace common {

// The matching rule for one row against one path. An empty row matches nothing.
bool WhitelistRowMatches(const std::string& row, const std::string& path);

// Rows prepared for matching many paths: the answer equals WhitelistRowMatches
// over every row, at a cost that does not grow with the number of rows.
class WhitelistMatcher {
public:
    WhitelistMatcher() = default;
    explicit WhitelistMatcher(const std::vector<std::string>& rows);
    bool matches(const std::string& path) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    using Rows = std::vector<std::string>;

    std::unordered_set<std::string> files_;
    // Folder rows with two or more separators, by their last segment: the
    // text after the next-to-last separator, final separator included. Any
    // occurrence in a path ends with a whole segment of the path.
    std::unordered_map<std::string, Rows, Hash, std::equal_to<>> foldersBySegment_;
    Rows looseFolders_;  // folder rows with one separator, searched anywhere
};

class WhitelistDatabase {
public:
    WhitelistDatabase(const std::string& fileName, const std::string& password);

    platform::Table& table() { return *table_; }

    // How often another process's changes are looked for.
    static constexpr std::chrono::milliseconds kOtherChangesInterval{250};

    // Exact to the rule; rows are kept in memory and reloaded on a
    // change through any connection of this process at once, by another
    // process within kOtherChangesInterval. The table's
    // cursor does not move, so one thread may call this while another changes
    // rows through table().
    bool IsWhitelisted(const std::string& path);
    // Deletes every row; throws platform::DatabaseError on an empty table.
    void ClearWhitelist();

    static void create(const std::string& fileName, const std::string& password,
                       const std::vector<std::string>& rows);

private:
    std::unique_ptr<platform::Database> db_;
    std::unique_ptr<platform::Table> table_;
    WhitelistMatcher matcher_;
    std::optional<std::uint64_t> loadedVersion_;  // the data version the matcher was built from
};

}  // namespace common
