#pragma once
// The embedded multi-user database: SQLCipher files keyed with a password,
// tables reached through cursors with named indexes, key lookups, locate,
// append/edit/post/delete. Several processes may use one file at once (WAL
// journal, 5 s busy timeout); a file that is only ever replaced whole is read
// without locks or journal files.
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;

namespace platform {

class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Database {
public:
    // ReadOnly is for a file that nobody changes in place (a new version
    // replaces it whole): it is read as it is, without locks and without
    // journal files, so whatever other users hold open or left behind never
    // stops a reader, and the reader leaves nothing behind either.
    enum class Mode { ReadWrite, ReadOnly, Create };
    // How a writable file is journaled: Shared for a file that other
    // connections use at the same time (WAL); Private for a file that only
    // this connection uses until its owner flushes it to disk and publishes
    // it (journal in memory, no flushes of its own).
    enum class Journal { Shared, Private };

    // Create makes a new file (an existing one is refused); ReadWrite and
    // ReadOnly need an existing database file. Throws DatabaseError with a
    // clear message for a missing file, a wrong password, a damaged or foreign
    // file; never changes such a file. The password never appears in a message.
    Database(std::string fileName, const std::string& password, Mode mode = Mode::ReadWrite,
             Journal journal = Journal::Shared);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Whether this user may write the file and replace it.
    static bool writable(const std::string& fileName);

    const std::string& fileName() const { return fileName_; }
    bool readOnly() const { return readOnly_; }
    // Runs schema or maintenance statements (no outside input).
    void exec(const std::string& sql);
    // Changes on each commit by any connection, this one or another process.
    std::uint64_t dataVersion();
    // The same, but the engine is asked for other processes' commits at most
    // once per interval; commits through any connection of this process count
    // at once.
    std::uint64_t dataVersion(std::chrono::milliseconds othersInterval);

private:
    friend class Table;
    struct Impl;

    std::string fileName_;
    bool readOnly_ = false;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Impl> impl_;
};

// Groups writes into one commit (taking the write lock at once); rolled back
// when destroyed without commit().
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& db_;
    bool open_ = true;
};

// A cursor over one table in the engine's row order (rowid), with the
// semantics of a classic dataset: first() sets bof, last() sets eof, next()
// past the last record sets eof and stays on it; moving, refresh() and
// append() first post a pending edit or insert. The active index serves key
// lookups. Field and index names compare without regard to case. The cursor
// is for one thread at a time; fieldValues(), recordCount() and isEmpty() do
// not touch it and may run on another thread meanwhile.
class Table {
public:
    Table(Database& db, std::string name, bool readOnly = false);
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::string& name() const { return name_; }
    std::vector<std::string> fieldNames() const;

    // Selects a named index; throws DatabaseError when the table has none of that name.
    void setIndex(const std::string& indexName);
    // Exact match of the whole key on the active index's first field, with
    // the index's collation. Found: the record becomes current.
    bool findKey(const std::string& key);
    // Exact, case-sensitive match of a field; found: the record becomes current.
    bool locate(const std::string& field, const std::string& value);

    void first();
    void next();
    void prior();
    void last();
    bool eof() const;
    bool bof() const;
    bool isEmpty();
    std::int64_t recordCount();
    // Re-reads the table; the cursor stays on its record when it still exists.
    void refresh();

    // Field of the current record; empty for NULL. Throws on no current record.
    std::string field(const std::string& name) const;
    // One field of every record in row order; the cursor does not move.
    std::vector<std::string> fieldValues(const std::string& name);

    void append();  // starts a new record; post() stores it and makes it current
    void edit();    // starts changing the current record; throws on an empty table
    void setField(const std::string& name, const std::string& value);
    void post();
    void cancel();
    // Deletes the current record and moves to the next one, or to the previous
    // one when the last was deleted; throws DatabaseError on an empty table.
    void remove();
    // Deletes every record; throws DatabaseError on an empty table.
    void removeAll();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string name_;
};

}  // namespace platform
