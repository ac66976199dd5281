/*
 * Tests the encrypted database layer: which files each open mode accepts or refuses, cursor
 * navigation and editing through Table, index and exact lookups, read-only access, and how a
 * connection sees changes made by other connections, processes and transactions. createRows builds
 * each test file with the shared password, readOnlyRows counts rows through a read-only
 * connection, and appendRows runs in a helper process so that another process writes while this
 * one reads.
 */
#include "platform/database.h"

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/helper_process.h"
#include "tests/support/other_user.h"
#include "tests/support/open_watch.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;
using platform::Database;
using platform::DatabaseError;
using platform::Table;

namespace {

constexpr const char* kPassword = "Test Pass 9";
// This is the exact message every change on an empty table must raise; it is compared with
// EXPECT_STREQ.
constexpr const char* kEmptyDataset = "Cannot perform this operation on an empty dataset";

void createRows(const std::string& file, const std::vector<std::string>& rows) {
    // Create mode refuses a file that already exists, so this works only on a fresh path. The
    // NOCASE index is the one the key lookup test uses.
    Database db(file, kPassword, Database::Mode::Create);
    db.exec("CREATE TABLE t (a TEXT, b TEXT); CREATE INDEX t_a ON t (a COLLATE NOCASE);");
    Table table(db, "t");
    for (const auto& row : rows) {
        table.append();
        table.setField("a", row);
        // The uppercase "B" still reaches column b, because field names compare without case.
        table.setField("B", "b-" + row);
        table.post();
    }
}

// Helper process: once the parent has written a row, appends args[2] rows
// "child N" to table t, one commit each, spread out so that the parent's
// reads fall between them.
int appendRows(const std::vector<std::string>& args) {
    // The arguments are the file, the password and the row count. Any exception goes to stderr and
    // gives exit code 1, so the parent's wait() sees the failure.
    try {
        Database db(args.at(0), args.at(1));
        Table table(db, "t");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls every millisecond for at most 10 s. After that it writes anyway; when the table
        // already has a row it starts at once.
        while (table.recordCount() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < std::stoi(args.at(2)); ++i) {
            table.append();
            table.setField("a", "child " + std::to_string(i));
            table.post();
            // Each commit is followed by a 200 µs pause, so the parent's reads can fall between
            // commits.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "helper: %s\n", e.what());
        return 1;
    }
}
// Registration lets a helper process started under "append-rows" run appendRows.
const bool kAppendRegistered = testing_support::RegisterHelper("append-rows", appendRows);

int readOnlyRows(const std::string& file) {
    Database db(file, kPassword, Database::Mode::ReadOnly);
    return static_cast<int>(Table(db, "t").recordCount());
}

std::vector<std::string> walk(Table& table) {
    std::vector<std::string> rows;
    // Runs from first() until eof(). Per the navigation test, this leaves the table on its last
    // record.
    for (table.first(); !table.eof(); table.next()) rows.push_back(table.field("a"));
    return rows;
}

class DatabaseTest : public ::testing::Test {
protected:
    testing_support::Sandbox sandbox;
    std::string file = (sandbox.root() / "t.db").string();
};

TEST_F(DatabaseTest, BadFilesAreRefusedAndLeftUnchanged) {
    // With 400 rows the file spans several pages, so cutting it in half gives "malformed" instead
    // of the password reason.
    createRows(file, std::vector<std::string>(400, "a row long enough to fill several pages"));
    const std::string real = testing_support::readFile(file);
    const std::string plain = (sandbox.root() / "plain.db").string();
    sqlite3* db = nullptr;
    // A plain database without a key, which a keyed open must refuse as not a database.
    sqlite3_open(plain.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t (a TEXT); INSERT INTO t VALUES ('x');", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    struct Case {
        const char* what;
        std::string content;
        const char* password;
        // The default reason applies to every case except the truncated file.
        const char* reason = "wrong password or not a database";
    };
    const Case cases[] = {
        {"wrong password", real, "Test Pass 8"},
        {"garbage", std::string(8192, '\x5a'), kPassword},
        {"truncated", real.substr(0, real.size() / 2), kPassword, "database disk image is malformed"},
        {"text file", "[main]\r\nts=1\r\n", kPassword},
        {"plain database", testing_support::readFile(plain), kPassword},
        {"empty file", "", kPassword},
    };
    for (const auto& c : cases) {
        // Each bad file is tried in both read-write and read-only mode.
        for (const auto mode : {Database::Mode::ReadWrite, Database::Mode::ReadOnly}) {
            SCOPED_TRACE(c.what);
            const auto path = sandbox.writeFile("bad.db", c.content);
            try {
                Database bad(path.string(), c.password, mode);
                ADD_FAILURE() << "opened";
            } catch (const DatabaseError& e) {
                const std::string message = e.what();
                EXPECT_EQ(message, "cannot open database " + path.string() + ": " + c.reason);
            }
            // A refused open must leave the file's bytes unchanged and create no journal files
            // beside it.
            EXPECT_EQ(testing_support::readFile(path), c.content);
            for (const char* suffix : {"-wal", "-shm", "-journal"})
                EXPECT_FALSE(fs::exists(path.string() + suffix)) << suffix;
        }
    }
}

TEST_F(DatabaseTest, OtherEngineFailuresAreReportedInTheEnginesWords) {
    createRows(file, {"one"});
    const std::string journal = file + "-wal";
    // The journal cannot be opened: a folder, or a FIFO, which is never opened.
    for (const bool fifo : {false, true}) {
        fs::remove(journal);
        // A FIFO at the journal path would block a plain open, so the watch checks that nothing
        // opens it at all.
        if (fifo) ::mkfifo(journal.c_str(), 0600);
        else fs::create_directory(journal);
        const testing_support::OpenWatch watch(journal);
        try {
            Database db(file, kPassword);
            ADD_FAILURE() << "opened";
        } catch (const DatabaseError& e) {
            const std::string message = e.what();
            // The message keeps the common prefix but must not claim a wrong password.
            EXPECT_TRUE(message.starts_with("cannot open database " + file + ": ")) << message;
            EXPECT_EQ(message.find("wrong password"), std::string::npos) << message;
        }
        // A reader reads the file as it is: what lies beside it plays no part.
        EXPECT_EQ(readOnlyRows(file), 1);
        if (fifo) {
            EXPECT_FALSE(watch.opened());
        }
    }
}

TEST_F(DatabaseTest, MissingOrExistingFileForTheMode) {
    // A missing file is refused in the default and read-only modes, and neither creates it. Create
    // mode refuses an existing file and leaves its bytes intact.
    EXPECT_THROW(Database(file, kPassword), DatabaseError);
    EXPECT_THROW(Database(file, kPassword, Database::Mode::ReadOnly), DatabaseError);
    EXPECT_FALSE(fs::exists(file));
    createRows(file, {"x"});
    const std::string before = testing_support::readFile(file);
    EXPECT_THROW(Database(file, kPassword, Database::Mode::Create), DatabaseError);
    EXPECT_EQ(testing_support::readFile(file), before);
}

TEST_F(DatabaseTest, NavigationLikeADataset) {
    createRows(file, {"one", "two", "three"});
    Database db(file, kPassword);
    Table table(db, "T");  // names compare without regard to case
    EXPECT_EQ(table.field("A"), "one");
    // A freshly opened table stands on its first record, with bof() true.
    EXPECT_TRUE(table.bof());
    EXPECT_EQ(walk(table), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(table.field("a"), "three");  // past the end stays on the last record
    table.prior();
    EXPECT_EQ(table.field("a"), "two");
    EXPECT_FALSE(table.eof());
    table.last();
    // last() sets eof() true, whereas prior() from the end had cleared it.
    EXPECT_TRUE(table.eof());
    EXPECT_EQ(table.field("b"), "b-three");
    table.first();
    // prior() on the first record keeps it and sets bof().
    table.prior();
    EXPECT_TRUE(table.bof());
    EXPECT_EQ(table.field("a"), "one");
    EXPECT_EQ(table.recordCount(), 3);
    // An unknown field throws, and so does opening an unknown table.
    EXPECT_THROW(table.field("c"), DatabaseError);
    EXPECT_THROW(Table(db, "missing"), DatabaseError);
}

TEST_F(DatabaseTest, KeyLookupUsesTheIndexCollationAndLocateIsExact) {
    createRows(file, {"one", "Two", "three"});
    Database db(file, kPassword);
    Table table(db, "t");
    // findKey needs an index set first, and an unknown index name is refused. "T_A" matches t_a
    // without regard to case.
    EXPECT_THROW(table.findKey("two"), DatabaseError);
    EXPECT_THROW(table.setIndex("no_such_index"), DatabaseError);
    table.setIndex("T_A");
    // The index's NOCASE collation makes "TWO" find "Two". Only a whole key matches, so "tw"
    // fails.
    ASSERT_TRUE(table.findKey("TWO"));
    EXPECT_EQ(table.field("b"), "b-Two");
    EXPECT_FALSE(table.findKey("tw"));
    // locate compares the exact value, so "two" misses "Two" and the cursor stays where it was.
    EXPECT_FALSE(table.locate("a", "two"));
    EXPECT_EQ(table.field("a"), "Two");  // a miss keeps the record
    ASSERT_TRUE(table.locate("A", "three"));
    EXPECT_EQ(table.field("b"), "b-three");
    EXPECT_EQ(table.fieldValues("a"), (std::vector<std::string>{"one", "Two", "three"}));
}

TEST_F(DatabaseTest, EditAppendCancelAndPostOnMove) {
    createRows(file, {"one"});
    Database db(file, kPassword);
    Table table(db, "t");
    // setField needs a prior edit() or append().
    EXPECT_THROW(table.setField("a", "x"), DatabaseError);

    table.edit();
    table.setField("a", "changed");
    table.cancel();
    EXPECT_EQ(table.field("a"), "one");

    table.edit();
    table.setField("a", "edited");
    table.last();  // moving stores the pending change
    table.append();
    table.setField("a", "new");
    EXPECT_EQ(table.field("a"), "new");
    table.post();
    EXPECT_EQ(table.field("a"), "new");
    // A new record's unset field reads as empty.
    EXPECT_EQ(table.field("b"), "");

    table.append();
    table.setField("a", "dropped");
    table.cancel();
    EXPECT_EQ(table.field("a"), "new");
    EXPECT_EQ(walk(table), (std::vector<std::string>{"edited", "new"}));
}

TEST_F(DatabaseTest, RemoveMovesToTheNextOrPreviousRecord) {
    createRows(file, {"one", "two", "three"});
    Database db(file, kPassword);
    Table table(db, "t");
    table.next();
    // Removing the middle record moves to the next one ("three"); removing the last record moves
    // back to "one".
    table.remove();
    EXPECT_EQ(table.field("a"), "three");
    table.remove();
    EXPECT_EQ(table.field("a"), "one");
    table.remove();
    EXPECT_TRUE(table.isEmpty());
    // On an empty table both eof() and bof() hold, reading a field throws, and remove, removeAll
    // and edit each throw the empty-dataset message.
    EXPECT_TRUE(table.eof() && table.bof());
    EXPECT_THROW(table.field("a"), DatabaseError);
    for (auto action : {&Table::remove, &Table::removeAll, &Table::edit}) {
        try {
            (table.*action)();
            ADD_FAILURE() << "no error on an empty table";
        } catch (const DatabaseError& e) {
            EXPECT_STREQ(e.what(), kEmptyDataset);
        }
    }
}

TEST_F(DatabaseTest, RemoveAllEmptiesTheTable) {
    createRows(file, {"one", "two"});
    Database db(file, kPassword);
    Table table(db, "t");
    table.removeAll();
    EXPECT_EQ(table.recordCount(), 0);
    EXPECT_TRUE(table.eof());
}

TEST_F(DatabaseTest, ReadOnlyRefusesChanges) {
    createRows(file, {"one"});
    Database readOnly(file, kPassword, Database::Mode::ReadOnly);
    Table viaDatabase(readOnly, "t");
    Database writable(file, kPassword);
    // The third argument opens the table read-only on a writable connection. Both routes refuse
    // changes but still read.
    Table viaTable(writable, "t", true);
    for (Table* table : {&viaDatabase, &viaTable}) {
        EXPECT_THROW(table->append(), DatabaseError);
        EXPECT_THROW(table->edit(), DatabaseError);
        EXPECT_THROW(table->remove(), DatabaseError);
        EXPECT_EQ(table->field("a"), "one");
    }
    // A read-only connection also refuses raw SQL that writes.
    EXPECT_THROW(readOnly.exec("DELETE FROM t"), DatabaseError);
}

TEST_F(DatabaseTest, AReaderIsNeverStoppedByWhatOthersHoldOrLeftAndLeavesNothingBehind) {
    // A system-wide install: the folder and the file belong to the owner.
    const std::string folder = sandbox.dirString("installed");
    const std::string installed = folder + "t.db";
    createRows(installed, {"one"});
    testing_support::OpenToOtherUser(sandbox.root(), folder, false);
    // Others may read and enter the folder but not write in it, so the other user cannot create
    // journal files there.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    const auto leftBehind = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        return names;
    };
    // The owner's run: its journal files stand beside the file, as it left them when killed.
    auto writer = std::make_unique<Database>(installed, kPassword);
    // Reading through the writing connection leaves -wal and -shm beside the file; the line after
    // the case table reads both of them.
    Table(*writer, "t").recordCount();
    const struct {
        const char* what;
        fs::perms journalPerms;
        bool ownerStillRuns;
    } cases[] = {
        {"while the owner's run holds it", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::others_read, true},
        {"after the owner's run was killed", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                 fs::perms::others_read, false},
        {"journal files private to the owner", fs::perms::owner_read | fs::perms::owner_write, false},
    };
    // The journal contents are saved so that, after the writer is dropped, they can be put back as
    // a killed run would have left them.
    const std::string wal = testing_support::readFile(installed + "-wal"), shm = testing_support::readFile(installed + "-shm");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the first case keeps the writer open. The first case without it drops it and
        // restores the journals.
        if (!c.ownerStillRuns && writer) {
            writer.reset();
            std::ofstream(installed + "-wal", std::ios::binary) << wal;
            std::ofstream(installed + "-shm", std::ios::binary) << shm;
        }
        for (const char* suffix : {"-wal", "-shm"}) fs::permissions(installed + suffix, c.journalPerms);
        const auto before = leftBehind();
        EXPECT_EQ(testing_support::RunAsOtherUser([&] {
                      // Run as the other user, a writable() answer of true would yield 100; the
                      // expected 1 means not writable, and the one row is read.
                      return Database::writable(installed) ? 100 : readOnlyRows(installed);
                  }),
                  1);
        EXPECT_EQ(leftBehind(), before);
    }
    // The owner's own reader leaves no journal files either.
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(installed + suffix);
    // With no journals present, the owner's read-only open creates none, leaving only t.db.
    EXPECT_EQ(readOnlyRows(installed), 1);
    EXPECT_EQ(leftBehind(), std::vector<std::string>{"t.db"});
}

TEST_F(DatabaseTest, DataVersionAndRefreshSeeOtherConnections) {
    createRows(file, {"one"});
    Database mine(file, kPassword);
    Database other(file, kPassword);
    Table table(mine, "t");
    Table otherTable(other, "t");
    const auto start = mine.dataVersion();
    // With no commits in between, the version stays the same.
    EXPECT_EQ(mine.dataVersion(), start);

    otherTable.append();
    otherTable.setField("a", "two");
    otherTable.post();
    const auto afterOther = mine.dataVersion();
    EXPECT_NE(afterOther, start);
    // The other connection's commit changes the version, and the row count sees the new row.
    EXPECT_EQ(table.recordCount(), 2);

    table.append();
    table.setField("a", "three");
    table.post();
    EXPECT_NE(mine.dataVersion(), afterOther);

    otherTable.first();
    otherTable.remove();
    table.first();  // stands on "two" now
    // After another connection's remove, first() sees the current rows.
    EXPECT_EQ(table.field("a"), "two");
}

TEST_F(DatabaseTest, ThrottledDataVersionSeesThisProcessAtOnceAndOthersOncePerInterval) {
    createRows(file, {"one"});
    Database mine(file, kPassword);
    Database neighbour(file, kPassword);
    Table table(mine, "t");
    Table neighbourTable(neighbour, "t");
    constexpr std::chrono::hours kLong(1);
    // Within a one-hour interval, only changes made through this process are seen at once.
    auto seen = mine.dataVersion(kLong);

    // The table already holds a row, so the helper appends its single row without waiting.
    testing_support::HelperProcess other("append-rows", {file, kPassword, "1"});
    ASSERT_EQ(other.wait(), 0);
    EXPECT_EQ(mine.dataVersion(kLong), seen);  // not asked again within the interval
    // An interval of zero forces a fresh query, which does see the other process's row.
    EXPECT_NE(mine.dataVersion(std::chrono::milliseconds(0)), seen);
    seen = mine.dataVersion(kLong);

    for (Table* writer : {&table, &neighbourTable}) {
        writer->append();
        writer->setField("a", "more");
        writer->post();
        // Commits through both this process's connections change the version at once, even within
        // the interval.
        EXPECT_NE(mine.dataVersion(kLong), seen);
        seen = mine.dataVersion(kLong);
    }
    {
        platform::Transaction transaction(neighbour);
        neighbourTable.first();
        neighbourTable.remove();
        // A change inside an uncommitted transaction does not move the version.
        EXPECT_EQ(mine.dataVersion(kLong), seen);  // not committed yet
        transaction.commit();
    }
    EXPECT_NE(mine.dataVersion(kLong), seen);
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted) {
    createRows(file, {});
    Database db(file, kPassword);
    Table table(db, "t");
    {
        platform::Transaction transaction(db);
        table.append();
        table.setField("a", "lost");
        table.post();
    }
    // Destroying a transaction without commit() rolls its rows back.
    EXPECT_EQ(table.recordCount(), 0);
    {
        platform::Transaction transaction(db);
        table.append();
        table.setField("a", "kept");
        table.post();
        transaction.commit();
    }
    EXPECT_EQ(table.recordCount(), 1);
}

TEST_F(DatabaseTest, AnotherProcessWritesWhileThisOneReadsAndWrites) {
    constexpr int kChildRows = 300;
    createRows(file, {});
    Database db(file, kPassword);
    Table table(db, "t");
    testing_support::HelperProcess child("append-rows", {file, kPassword, std::to_string(kChildRows)});
    int own = 0;
    std::int64_t seen = 0;
    bool overlapped = false;
    // While the child runs, the count must never fall. overlapped is set when the count lies
    // strictly between own and own plus the child's rows. For example, own=5 and count=40 means
    // the child's rows were only partly in.
    while (child.running()) {
        const auto count = table.recordCount();
        EXPECT_GE(count, seen);
        overlapped = overlapped || (count > own && count < kChildRows + own);
        seen = count;
        table.append();
        table.setField("a", "parent");
        table.post();
        ++own;
        walk(table);
    }
    EXPECT_EQ(child.wait(), 0);
    // At the end, every row from both writers is present.
    EXPECT_EQ(table.recordCount(), kChildRows + own);
    EXPECT_TRUE(overlapped) << "the reader never saw the writer at work";
}

}  // namespace
