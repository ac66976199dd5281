#pragma once
// The whitelist database whitelist.abs: table info, field filepath, index
// indexname. A folder row ends with the separator and matches anywhere in a
// path; any other row matches the whole path; only A-Z are lowered.
#include <memory>
#include <string>
#include <vector>

#include "platform/database.h"

namespace common {

std::string LowerAscii(std::string text);
// The matching rule for one row against one path.
bool WhitelistRowMatches(const std::string& row, const std::string& path);

class WhitelistDatabase {
public:
    WhitelistDatabase(const std::string& fileName, const std::string& password);

    platform::Database& database() { return *db_; }
    platform::Table& table() { return *table_; }

    // Exact to the rule; rows are kept lowered in memory and reloaded when the
    // database reports a change by any connection or process.
    bool IsWhitelisted(const std::string& path);
    // Deletes every row; throws platform::DatabaseError on an empty table.
    void ClearWhitelist();

    static void create(const std::string& fileName, const std::string& password,
                       const std::vector<std::string>& rows);

private:
    std::unique_ptr<platform::Database> db_;
    std::unique_ptr<platform::Table> table_;
    std::vector<std::string> loweredRows_;
    std::uint64_t loadedVersion_ = 0;
    bool loaded_ = false;
};

}  // namespace common
