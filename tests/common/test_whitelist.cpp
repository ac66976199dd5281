/*
 * Checks the rule that matches one whitelist row against a path, and checks that WhitelistMatcher
 * agrees with it over many rows. It then checks when WhitelistDatabase sees changes, how
 * ClearWhitelist behaves, exact index lookups, files with a case-blind index and a write that
 * fails on a full disk. A helper registered at start-up appends a row from a separate process.
 */
#include "common/whitelist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "tests/support/helper_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/small_file_system.h"

namespace {

constexpr const char* kPassword = "Test Pass 9";

// Helper process: appends the row args[2] to the whitelist args[0].
int addRow(const std::vector<std::string>& args) {
    // Any error goes to stderr and gives exit code 1, which the waiting test sees as a failed
    // helper.
    try {
        // args.at throws when an argument is missing, and the catch below reports it.
        common::WhitelistDatabase whitelist(args.at(0), args.at(1));
        whitelist.table().append();
        whitelist.table().setField("filepath", args.at(2));
        whitelist.table().post();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "helper: %s\n", e.what());
        return 1;
    }
}
// Registering during static initialization makes "add-row" known before any test starts a helper.
const bool kAddRowRegistered = testing_support::RegisterHelper("add-row", addRow);

struct MatchCase {
    const char* row;
    const char* path;
    bool matches;
};
// A row ending in "/" matches wherever it occurs in the path. Any other row must equal the whole
// path. Bytes are compared exactly, with case and without UTF-8 decoding, and an empty row never
// matches.
const MatchCase kMatchCases[] = {
    {"/Data/Tools/", "/Data/Tools/a.exe", true},
    {"/Data/Tools/", "/data/tools/a.exe", false},  // case counts
    {"/Data/Tools/", "/mnt/snapshot/Data/Tools/SUB/y.exe", true},  // anywhere in the path
    {"/Data/Tools/", "/Data/Tools", false},
    {"/Data/Tools/", "/Data/Tools2/a.exe", false},
    {"/Data/Tools/", "/Data/MyTools/a.exe", false},
    {"/x/tool", "/x/tool", true},
    {"/x/tool", "/x/TOOL", false},
    {"/Data/Tools/a.exe", "/Data/Tools/a.exe.bak", false},
    {"/Data/Tools/a.exe", "/x/Data/Tools/a.exe", false},
    {"/data/tools", "/data/tools/a.exe", false},
    {"/Daten/\xc3\x84.exe", "/Daten/\xc3\xa4.exe", false},  // capital A umlaut against small
    {"/bad\xff\xfe.com", "/bad\xff\xfe.com", true},        // not UTF-8: bytes as they are
    {"/bad\xff\xfe.com", "/bad\xef\xbf\xbd\xef\xbf\xbd.com", false},
    {"/caf\xe9/", "/caf\xe9/x.exe", true},
    {"tools/", "/data/mytools/a.exe", true},  // one separator: any occurrence
    {"/", "/a.exe", true},
    {"//", "/a//b", true},
    {"", "", false},
    {"", "/a.exe", false},
};

TEST(WhitelistRule, RowAgainstPath) {
    for (const auto& c : kMatchCases) {
        SCOPED_TRACE(std::string(c.row) + " | " + c.path);
        EXPECT_EQ(common::WhitelistRowMatches(c.row, c.path), c.matches);
        // A matcher built from this single row must answer as WhitelistRowMatches does.
        EXPECT_EQ(common::WhitelistMatcher({c.row}).matches(c.path), c.matches);
    }
}

TEST(WhitelistRule, MatcherAgreesWithTheRuleOverRandomRows) {
    // The fixed seed 7 repeats the same rows and paths on every run.
    std::mt19937 random(7);
    const auto text = [&random] {
        // Strings of 0 to 6 characters drawn from "/" and a letter in both cases make separators
        // and case clashes frequent.
        static constexpr char kAlphabet[] = "/aAb";
        std::string s(random() % 7, ' ');
        for (char& c : s) c = kAlphabet[random() % 4];
        return s;
    };
    for (int round = 0; round < 300; ++round) {
        // Zero to five rows per round, so an empty matcher is tried too.
        std::vector<std::string> rows(random() % 6);
        std::generate(rows.begin(), rows.end(), text);
        const common::WhitelistMatcher matcher(rows);
        for (int i = 0; i < 40; ++i) {
            const std::string path = text();
            // The expected answer is true when any single row matches the path.
            const bool expected = std::any_of(rows.begin(), rows.end(), [&](const std::string& row) {
                return common::WhitelistRowMatches(row, path);
            });
            ASSERT_EQ(matcher.matches(path), expected) << "path " << path << " rows " << testing::PrintToString(rows);
        }
    }
}

class WhitelistDatabaseTest : public ::testing::Test {
protected:
    testing_support::Sandbox sandbox;
    std::string file = (sandbox.root() / "whitelist.abs").string();
};

TEST_F(WhitelistDatabaseTest, ChangesOfThisProcessApplyAtOnceOthersWithinTheInterval) {
    // create writes the file with one seeded row.
    common::WhitelistDatabase::create(file, kPassword, {"/opt/Tools/"});
    common::WhitelistDatabase whitelist(file, kPassword);
    EXPECT_TRUE(whitelist.IsWhitelisted("/opt/Tools/a.exe"));
    EXPECT_FALSE(whitelist.IsWhitelisted("/home/U/b.exe"));

    whitelist.table().append();
    whitelist.table().setField("filepath", "/home/U/b.exe");
    whitelist.table().post();
    // A row posted through the same connection shows at the next lookup.
    EXPECT_TRUE(whitelist.IsWhitelisted("/home/U/b.exe"));

    // The window edits through a connection of its own.
    common::WhitelistDatabase window(file, kPassword);
    window.table().append();
    window.table().setField("filepath", "/usr/d.exe");
    window.table().post();
    // A second connection in the same process also shows at once, unlike the helper process below.
    EXPECT_TRUE(whitelist.IsWhitelisted("/usr/d.exe"));

    EXPECT_FALSE(whitelist.IsWhitelisted("/srv/c.exe"));
    // The helper runs as a separate process; wait() returns its exit code.
    testing_support::HelperProcess other("add-row", {file, kPassword, "/srv/"});
    ASSERT_EQ(other.wait(), 0);
    // Another process's change shows within the interval.
    std::this_thread::sleep_for(common::WhitelistDatabase::kOtherChangesInterval);
    EXPECT_TRUE(whitelist.IsWhitelisted("/srv/c.exe"));

    // Removing the first row, the seeded "/opt/Tools/", stops its match at once.
    whitelist.table().first();
    whitelist.table().remove();
    EXPECT_FALSE(whitelist.IsWhitelisted("/opt/Tools/a.exe"));
}

TEST_F(WhitelistDatabaseTest, ClearWhitelistEmptiesTheTableAndFailsWhenEmpty) {
    common::WhitelistDatabase::create(file, kPassword, {"/a", "/b/", "/c", "/d/", "/e"});
    common::WhitelistDatabase whitelist(file, kPassword);
    EXPECT_TRUE(whitelist.IsWhitelisted("/b/x"));
    // Every row is deleted, so both the count and the lookup drop.
    whitelist.ClearWhitelist();
    EXPECT_EQ(whitelist.table().recordCount(), 0);
    EXPECT_FALSE(whitelist.IsWhitelisted("/b/x"));
    try {
        // A second clear on the now empty table must throw DatabaseError with the text checked
        // below.
        whitelist.ClearWhitelist();
        ADD_FAILURE() << "no error on an empty table";
    } catch (const platform::DatabaseError& e) {
        EXPECT_STREQ(e.what(), "Cannot perform this operation on an empty dataset");
    }
}

TEST_F(WhitelistDatabaseTest, TheIndexFindsAWholeValueExactly) {
    common::WhitelistDatabase::create(file, kPassword, {"/x/tool", "/opt/tools/"});
    common::WhitelistDatabase whitelist(file, kPassword);
    // Through this index findKey compares whole values with case, so neither "/x/TOOL" nor a path
    // under "/opt/tools/" is found.
    whitelist.table().setIndex("indexname");
    EXPECT_TRUE(whitelist.table().findKey("/x/tool"));
    EXPECT_FALSE(whitelist.table().findKey("/x/TOOL"));
    EXPECT_FALSE(whitelist.table().findKey("/opt/tools/b.exe"));
}

TEST_F(WhitelistDatabaseTest, RowsOfAFileWithACaseBlindIndexStayAndMatchExactly) {
    {
        // The table is written directly with a NOCASE index; the block closes this connection
        // before WhitelistDatabase opens the file.
        platform::Database db(file, kPassword, platform::Database::Mode::Create);
        db.exec("CREATE TABLE info (filepath TEXT); CREATE INDEX indexname ON info (filepath COLLATE NOCASE);"
                "INSERT INTO info VALUES ('/x/tool');");
    }
    common::WhitelistDatabase whitelist(file, kPassword);
    EXPECT_TRUE(whitelist.IsWhitelisted("/x/tool"));
    // Matching stays case-sensitive despite the case-blind index.
    EXPECT_FALSE(whitelist.IsWhitelisted("/x/TOOL"));
    whitelist.table().setIndex("indexname");
    EXPECT_TRUE(whitelist.table().locate("filepath", "/x/tool"));
    // locate also compares exactly through that index.
    EXPECT_FALSE(whitelist.table().locate("filepath", "/x/TOOL"));
}

// A write that fails on a full disk is cancelled: lookups go on, and it is
// not stored when room comes back.
TEST_F(WhitelistDatabaseTest, AWriteThatFailsOnAFullDiskIsCancelled) {
    SKIP_WITHOUT_SMALL_FILE_SYSTEM();
    // A 1 MiB file system in the sandbox can be filled quickly.
    testing_support::SmallFileSystem small(sandbox.dir("small"), 1024 * 1024);
    file = (sandbox.root() / "small/whitelist.abs").string();
    common::WhitelistDatabase::create(file, kPassword, {"/x/tool"});
    common::WhitelistDatabase whitelist(file, kPassword);
    platform::Table& table = whitelist.table();
    table.setIndex("indexname");
    // Fill takes the remaining room, so the next write cannot grow the file.
    small.Fill();
    // A 256 KiB value cannot fit once the disk is full.
    const std::string failed = "/big/" + std::string(256 * 1024, 'b');
    table.append();
    table.setField("filepath", failed);
    try {
        table.post();
        ADD_FAILURE() << "stored on a full disk";
    } catch (const platform::DatabaseError& e) {
        // The database's own "database or disk is full" text must appear in the message.
        EXPECT_NE(std::string(e.what()).find("database or disk is full"), std::string::npos) << e.what();
    }
    // After the failed post the table and the lookups still work on the rows stored before.
    EXPECT_TRUE(table.findKey("/x/tool"));
    EXPECT_FALSE(table.locate("filepath", failed));
    EXPECT_TRUE(whitelist.IsWhitelisted("/x/tool"));

    small.Free();
    // Once room is back the failed row is still absent, so the cancelled post left nothing
    // pending.
    EXPECT_FALSE(table.locate("filepath", failed));
    table.append();
    table.setField("filepath", "/y/");
    table.post();
    // Only the seeded row and the later one remain, in the order they were stored.
    EXPECT_EQ(table.fieldValues("filepath"), (std::vector<std::string>{"/x/tool", "/y/"}));
}

}  // namespace
