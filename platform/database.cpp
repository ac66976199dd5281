// Wraps an SQLCipher-keyed SQLite file as a Database plus Table, a row cursor with browse, edit
// and insert states, and Transaction. The define must come before the header include, because it
// makes sqlite3_key visible. Database checks the key and schema when opening, caches one prepared
// statement per SQL text, and counts commits per file in a process-wide map, so that dataVersion
// notices other connections' changes without asking the engine each time. Table reads its field
// names from the schema and tracks the current record by rowid, re-reading it on every move. post
// turns a pending edit into an INSERT or UPDATE. Transaction brackets exec calls and rolls back
// unless commit was reached.
#define SQLITE_HAS_CODEC 1
#include "platform/database.h"

#include <fcntl.h>
#include <sqlcipher/sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

#include "platform/file_util.h"
#include "platform/text_util.h"

namespace platform {
namespace {

// A connection waits up to this long on another connection's lock before the engine reports busy.
constexpr int kBusyTimeoutMs = 5000;
constexpr const char* kEmptyDataset = "Cannot perform this operation on an empty dataset";
constexpr const char* kReadOnlyDataset = "Cannot modify a read-only dataset";

using Value = std::variant<std::int64_t, std::string>;
using Row = std::vector<std::string>;

// A schema name as an SQL identifier.
std::string sqlName(const std::string& name) {
    // Embedded quotes are doubled: a"b becomes "a""b".
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::int64_t toInteger(const std::string& text) {
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// The message names the main database file, with the engine's last error for this connection.
[[noreturn]] void throwEngineError(sqlite3* db) {
    const char* file = sqlite3_db_filename(db, "main");
    throw DatabaseError(std::string("database ") + (file ? file : "") + ": " + sqlite3_errmsg(db));
}

// One prepared statement. run() binds, collects every row and resets, so no
// read transaction stays open between calls.
class Statement {
public:
    // On failure stmt_ may still be null, which finalize accepts; the throw then leaves no
    // statement behind.
    Statement(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            throwEngineError(db);
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    std::vector<Row> run(const std::vector<Value>& params) {
        // The guard runs on every exit, including a throw from a bind or a step, so the statement
        // can be reused and holds no read lock between calls.
        struct Reset {
            sqlite3_stmt* stmt;
            ~Reset() {
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt);
            }
        } reset{stmt_};
        for (std::size_t i = 0; i < params.size(); ++i) {
            // Parameter indexes are 1-based, so params[0] binds ?1.
            const int index = static_cast<int>(i + 1);
            const int rc = std::holds_alternative<std::int64_t>(params[i])
                ? sqlite3_bind_int64(stmt_, index, std::get<std::int64_t>(params[i]))
                : sqlite3_bind_text(stmt_, index, std::get<std::string>(params[i]).data(),
                                    static_cast<int>(std::get<std::string>(params[i]).size()), SQLITE_TRANSIENT);
            if (rc != SQLITE_OK) throwEngineError(db_);
        }
        std::vector<Row> rows;
        const int columns = sqlite3_column_count(stmt_);
        int rc;
        while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
            Row& row = rows.emplace_back();
            row.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                // A NULL column reads as an empty string. The length comes from column_bytes,
                // taken after column_text, so text with embedded NUL bytes is kept whole.
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
                row.emplace_back(text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, c)))
                                      : std::string());
            }
        }
        // Any end other than SQLITE_DONE (busy past the timeout, I/O error, constraint) throws,
        // and rows read so far are discarded.
        if (rc != SQLITE_DONE) throwEngineError(db_);
        return rows;
    }

    // Impl::run uses this to count a commit after a statement that can change the file.
    bool writes() const { return sqlite3_stmt_readonly(stmt_) == 0; }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Commits by any connection of this process, per database file: a connection
// sees its neighbours' changes without asking the engine.
std::atomic<std::uint64_t>& commitsInProcess(const std::string& fileName) {
    // Entries are never removed. std::map keeps node addresses stable, so the returned reference
    // stays valid for the process's life; try_emplace builds the atomic in place, since it cannot
    // be moved.
    static std::mutex mutex;
    static std::map<std::string, std::atomic<std::uint64_t>> commits;
    std::error_code ec;
    // Different spellings of one path share a counter. When canonicalisation fails, the name as
    // given is the key.
    const std::string key = std::filesystem::weakly_canonical(fileName, ec).string();
    const std::lock_guard lock(mutex);
    return commits.try_emplace(ec ? fileName : key, 0).first->second;
}

// The file as an SQLite URI that opens it immutable: read without locks or
// journal files.
std::string immutableUri(const std::string& fileName) {
    // "%", "?" and "#" would start an escape, the query or a fragment of the URI, so they are
    // percent-encoded: a?b.db becomes file:a%3Fb.db?immutable=1.
    std::string uri = "file:";
    for (const char c : fileName) {
        if (c == '%' || c == '?' || c == '#') {
            constexpr const char* kHex = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[static_cast<unsigned char>(c) >> 4];
            uri += kHex[static_cast<unsigned char>(c) & 15];
        } else {
            uri += c;
        }
    }
    return uri + "?immutable=1";
}

bool folderWritable(const std::string& fileName) {
    const std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
    // The engine creates its journal files beside the database, so the folder needs write and
    // search rights; a bare file name checks the current folder.
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK | X_OK) == 0;
}

// Every file the engine opens (database, journals, shared index) goes
// through files::openRegular, so that a name that leads to a FIFO or a device
// opens nothing; a folder is opened only as a folder, for its sync.
int openForEngine(const char* path, int flags, int mode) {
    const int fd = files::openRegular(path, flags, static_cast<mode_t>(mode));
    // Only a read-only open of a folder falls back to a directory open; any other failure is
    // returned as it is.
    if (fd >= 0 || errno != EISDIR || (flags & O_ACCMODE) != O_RDONLY) return fd;
    return ::open(path, flags | O_DIRECTORY | O_CLOEXEC);
}

void routeEngineOpens() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The engine seeds its random numbers from a device, /dev/urandom: seeded first.
        unsigned char seed = 0;
        // Requesting one random byte makes the engine seed itself now, while its open is still the
        // unrouted one. Once routed, openForEngine would not open the device.
        sqlite3_randomness(1, &seed);
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        // The open call can be replaced only through a VFS of version 3 or later; with an older
        // one, opens stay unrouted.
        if (vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall)
            vfs->xSetSystemCall(vfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(&openForEngine));
    });
}

sqlite3* openKeyed(const std::string& fileName, const std::string& password, int flags,
                   const std::string& uri = {}) {
    routeEngineOpens();
    sqlite3* db = nullptr;
    // A non-empty uri is opened instead of the plain name, which needs SQLITE_OPEN_URI in flags.
    const int rc = sqlite3_open_v2(uri.empty() ? fileName.c_str() : uri.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The engine may hand back a handle even when the open fails; closing it here avoids a
        // leak, and a null handle is accepted.
        sqlite3_close(db);
        throw DatabaseError("cannot open database " + fileName + ": " + sqlite3_errstr(rc));
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The key is set before any page is read. A wrong key is not detected here but by the first
    // read, as in readSchema.
    if (sqlite3_key(db, password.data(), static_cast<int>(password.size())) != SQLITE_OK) {
        sqlite3_close(db);
        throw DatabaseError("cannot open database " + fileName + ": cannot set the key");
    }
    return db;
}

// Reading the schema needs the right key and a sound file.
int readSchema(sqlite3* db) {
    // Reading sqlite_master forces the first page to be decrypted and parsed; this is what fails
    // on a wrong key or a foreign file.
    return sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
}

constexpr const char* kNotADatabase = "wrong password or not a database";

// Why the schema could not be read: a wrong key shows as "not a database";
// any other failure (read-only folder, I/O error...) in the engine's words.
std::string openFailureReason(sqlite3* db, int rc) {
    // A lock held past the busy timeout gets its own wording, separate from the engine's message.
    if (rc == SQLITE_BUSY) return "the database is locked";
    if (rc == SQLITE_NOTADB) return kNotADatabase;
    return sqlite3_errmsg(db);
}

[[noreturn]] void throwOpenFailure(const std::string& fileName, const std::string& reason) {
    throw DatabaseError("cannot open database " + fileName + ": " + reason);
}

// Opens the file read-only and checks key and schema; immutable, as a file
// that nobody changes in place, or as one in shared use. A failed check
// closes the file again and removes the empty journal files that the attempt
// made.
sqlite3* openVerified(const std::string& fileName, const std::string& password, bool immutable) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A folder or other non-regular file is also reported as not found.
    if (!fs::is_regular_file(fileName, ec)) throw DatabaseError("cannot open database " + fileName + ": file not found");
    // A zero-byte file would open as a new, empty database under any key, so it is refused as a
    // wrong key or foreign file.
    if (fs::file_size(fileName, ec) == 0) throwOpenFailure(fileName, kNotADatabase);
    const fs::path wal = fileName + "-wal", shm = fileName + "-shm";
    // Recording which journal files existed beforehand means only files made by this attempt are
    // removed on failure.
    const bool hadWal = fs::exists(wal, ec), hadShm = fs::exists(shm, ec);

    // Read-only databases open immutable; writable ones first open read-only here, so a wrong key
    // or a bad file fails before any writable open.
    sqlite3* db = immutable ? openKeyed(fileName, password, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, immutableUri(fileName))
                            : openKeyed(fileName, password, SQLITE_OPEN_READONLY);
    const int rc = readSchema(db);
    if (rc == SQLITE_OK) return db;
    const std::string reason = openFailureReason(db, rc);
    sqlite3_close(db);
    // Only a new, empty -wal file is taken as the attempt's own; its -shm goes with it unless that
    // one was there before.
    if (!hadWal && fs::exists(wal, ec) && fs::file_size(wal, ec) == 0) {
        fs::remove(wal, ec);
        if (!hadShm) fs::remove(shm, ec);
    }
    throwOpenFailure(fileName, reason);
}

}  // namespace

struct Database::Impl {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<Statement>> statements;
    // Starting at -1 makes the first dataVersion call count as a change: version becomes 1
    // whatever the engine reports.
    std::int64_t lastDataVersion = -1;
    std::int64_t lastTotalChanges = -1;
    std::uint64_t version = 0;
    std::optional<std::chrono::steady_clock::time_point> lastAsked;  // PRAGMA data_version
    // Points into the process-wide map for this file; it outlives the Database.
    std::atomic<std::uint64_t>* processCommits = nullptr;
    std::uint64_t seenProcessCommits = 0;

    // Runs one statement of this connection, prepared once and kept.
    std::vector<Row> run(sqlite3* db, const std::string& sql, const std::vector<Value>& params = {}) {
        std::lock_guard lock(mutex);
        // Keyed by the exact SQL text, so each distinct query is prepared once and kept until the
        // Database is destroyed. The mutex covers both preparing and stepping.
        auto& statement = statements[sql];
        if (!statement) statement = std::make_unique<Statement>(db, sql);
        auto rows = statement->run(params);
        // Called after the rows are read, so a throwing statement counts nothing.
        if (statement->writes()) committed(db);
        return rows;
    }
    // Counts a commit once the change is in the file.
    void committed(sqlite3* db) const {
        // Inside an explicit transaction autocommit is off, so nothing is counted until COMMIT,
        // run through exec, returns the connection to autocommit.
        if (sqlite3_get_autocommit(db)) ++*processCommits;
    }
};

Database::Database(std::string fileName, const std::string& password, Mode mode, Journal journal)
    : fileName_(std::move(fileName)), readOnly_(mode == Mode::ReadOnly), impl_(std::make_unique<Impl>()) {
    impl_->processCommits = &commitsInProcess(fileName_);
    // Create refuses an existing file and checks no schema, since the new file has none; the key
    // given becomes the file's key.
    if (mode == Mode::Create) {
        std::error_code ec;
        if (std::filesystem::exists(fileName_, ec))
            throw DatabaseError("cannot create database " + fileName_ + ": the file already exists");
        db_ = openKeyed(fileName_, password, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    } else {
        db_ = openVerified(fileName_, password, readOnly_);
        // A writable database is reopened read-write and its schema read again, so a lock or
        // permission problem of the writable open is reported the same way as before.
        if (!readOnly_) {
            sqlite3_close(db_);
            db_ = openKeyed(fileName_, password, SQLITE_OPEN_READWRITE);
            if (const int rc = readSchema(db_); rc != SQLITE_OK) {
                const std::string reason = openFailureReason(db_, rc);
                sqlite3_close(db_);
                throwOpenFailure(fileName_, reason);
            }
        }
    }
    // Read-only connections keep whatever journal settings the file already has.
    if (readOnly_) return;
    try {
        // Leaving WAL folds a journal that came with the file into it.
        exec(journal == Journal::Shared ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = MEMORY");
        exec(journal == Journal::Shared ? "PRAGMA synchronous = NORMAL" : "PRAGMA synchronous = OFF");
    } catch (...) {
        // The constructor throws here, so the destructor will not run; the handle must be closed
        // now.
        sqlite3_close(db_);
        throw;
    }
}

// Both the file and its folder must be writable, because the engine writes journal files beside
// it.
bool Database::writable(const std::string& fileName) {
    return ::access(fileName.c_str(), W_OK) == 0 && folderWritable(fileName);
}

// Statements are finalized first; close_v2 would otherwise leave the connection open as a zombie
// until they are gone.
Database::~Database() {
    impl_->statements.clear();
    sqlite3_close_v2(db_);
}

// Runs any number of SQL statements with no parameters and no cached statement; the error text is
// taken from the engine's message, else from the connection.
void Database::exec(const std::string& sql) {
    std::lock_guard lock(impl_->mutex);
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw DatabaseError("database " + fileName_ + ": " + text);
    }
    // Counts a commit only when the connection is back in autocommit, as after COMMIT or a write
    // outside a transaction.
    impl_->committed(db_);
}

std::uint64_t Database::dataVersion() { return dataVersion(std::chrono::milliseconds(0)); }

std::uint64_t Database::dataVersion(std::chrono::milliseconds othersInterval) {
    // PRAGMA data_version sees commits of other connections; this
    // connection's own changes are counted by sqlite3_total_changes.
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t processCommits = impl_->processCommits->load();
    bool ask = false;
    {
        std::lock_guard lock(impl_->mutex);
        ask = !impl_->lastAsked || now - *impl_->lastAsked >= othersInterval ||
              processCommits != impl_->seenProcessCommits;
    }
    std::optional<std::int64_t> dataVersion;
    if (ask) dataVersion = toInteger(impl_->run(db_, "PRAGMA data_version").at(0).at(0));
    std::lock_guard lock(impl_->mutex);
    if (dataVersion) {
        impl_->lastAsked = now;
        impl_->seenProcessCommits = processCommits;
    }
    // sqlite3_total_changes counts rows changed by this connection's own statements, which
    // data_version does not report.
    const std::int64_t totalChanges = sqlite3_total_changes(db_);
    if ((dataVersion && *dataVersion != impl_->lastDataVersion) || totalChanges != impl_->lastTotalChanges) {
        if (dataVersion) impl_->lastDataVersion = *dataVersion;
        impl_->lastTotalChanges = totalChanges;
        ++impl_->version;
    }
    return impl_->version;
}

// BEGIN IMMEDIATE takes the write lock at once, so a conflict shows up here, within the busy
// timeout, rather than at the first write.
Transaction::Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

// Runs only when commit was not reached; a failing rollback is ignored, because a destructor must
// not throw.
Transaction::~Transaction() {
    if (!open_) return;
    try {
        db_.exec("ROLLBACK");
    } catch (const DatabaseError&) {
        // Nothing more to undo.
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Cleared only after COMMIT succeeds, so a failed commit is still rolled back by the
    // destructor.
    open_ = false;
}

struct Table::Impl {
    enum class State { Browse, Edit, Insert };

    Database& db;
    bool readOnly;
    std::string tableName;  // as the schema spells it
    std::string table;      // quoted
    std::vector<std::string> fields;
    std::string selectList;  // rowid and every field
    // Query tail that finds a key on the first field of the active index,
    // with its collation; empty: no active index.
    std::string keyLookup;

    // Unset when there is no current record (empty table) or while a new record is being inserted.
    std::optional<std::int64_t> rowid;  // the current record
    Row values;
    // Parallel to fields while editing or inserting; only marked fields are written by post.
    std::vector<bool> modified;
    bool eof = true;
    bool bof = true;
    State state = State::Browse;

    // A read-only Database makes every one of its tables read-only.
    Impl(Database& database, bool ro) : db(database), readOnly(ro || database.readOnly()) {}

    std::vector<Row> run(const std::string& sql, const std::vector<Value>& params = {}) {
        return db.impl_->run(db.db_, sql, params);
    }

    // Field names match case-insensitively over ASCII only; an unknown name throws.
    std::size_t fieldIndex(const std::string& name) const {
        const std::string wanted = text::lowerAscii(name);
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (text::lowerAscii(fields[i]) == wanted) return i;
        throw DatabaseError("table " + tableName + ": field " + name + " not found");
    }

    // Makes the first record of "SELECT ... FROM table <tail>" current; when
    // there is none the cursor keeps its record and the result is false.
    bool fetch(const std::string& tail, const std::vector<Value>& params = {}) {
        auto rows = run("SELECT " + selectList + " FROM " + table + " " + tail, params);
        if (rows.empty()) return false;
        // Column 0 of selectList is the rowid; the rest follow the schema's field order.
        rowid = toInteger(rows.front().front());
        values.assign(std::make_move_iterator(rows.front().begin() + 1), std::make_move_iterator(rows.front().end()));
        return true;
    }

    void clear() {
        rowid.reset();
        values.assign(fields.size(), std::string());
        eof = bof = true;
    }

    // Stands on the record at or after rowid `from`, else on the one before it.
    void settle(std::int64_t from) {
        // Example: with rowids 1, 3 and 7, settle(3) after 3 was removed stands on 7, and
        // settle(7) after 7 was removed stands on 3. An empty table clears the cursor.
        if (fetch("WHERE rowid >= ?1 ORDER BY rowid LIMIT 1", {from}) ||
            fetch("WHERE rowid < ?1 ORDER BY rowid DESC LIMIT 1", {from}))
            eof = bof = false;
        else
            clear();
    }

    // first() and last(): first() sets bof, last() sets eof.
    void moveToEnd(bool toLast) {
        // A pending edit or insert is posted before moving, as with every move and lookup.
        checkBrowse();
        if (!fetch(toLast ? "ORDER BY rowid DESC LIMIT 1" : "ORDER BY rowid LIMIT 1")) {
            clear();
            return;
        }
        eof = toLast;
        bof = !toLast;
    }

    // next() and prior(): no record further on sets eof or bof and stays.
    void step(bool forward) {
        checkBrowse();
        // With no current record, nothing is fetched, and only the eof or bof flag is set.
        if (rowid && fetch(forward ? "WHERE rowid > ?1 ORDER BY rowid LIMIT 1"
                                   : "WHERE rowid < ?1 ORDER BY rowid DESC LIMIT 1",
                           {*rowid}))
            eof = bof = false;
        else
            (forward ? eof : bof) = true;
    }

    void checkWritable() const {
        if (readOnly) throw DatabaseError(kReadOnlyDataset);
    }

    void checkBrowse() {
        if (state != State::Browse) post();
    }

    void post() {
        if (state == State::Browse) throw DatabaseError("table " + tableName + ": not in edit or insert mode");
        std::vector<Value> params;
        std::string columns, placeholders, assignments;
        // Only modified fields go into the SQL, numbered in order. Example: fields a, b, c with b
        // and c set give (b, c) VALUES (?1, ?2), or SET b = ?1, c = ?2 WHERE rowid = ?3.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!modified[i]) continue;
            params.emplace_back(values[i]);
            const std::string mark = "?" + std::to_string(params.size());
            const std::string separator = params.size() > 1 ? ", " : "";
            columns += separator + sqlName(fields[i]);
            placeholders += separator + mark;
            assignments += separator + sqlName(fields[i]) + " = " + mark;
        }
        try {
            if (state == State::Insert) {
                // An insert with no field set uses the table's defaults for every column.
                run(params.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                   : "INSERT INTO " + table + " (" + columns + ") VALUES (" + placeholders + ")",
                    params);
                // The rowid the engine gave the new record; post then settles on it.
                rowid = sqlite3_last_insert_rowid(db.db_);
            } else if (!params.empty()) {
                params.emplace_back(*rowid);
                run("UPDATE " + table + " SET " + assignments + " WHERE rowid = ?" + std::to_string(params.size()),
                    params);
                // Zero changed rows means the record is gone from the file.
                if (sqlite3_changes(db.db_) == 0)
                    throw DatabaseError("table " + tableName + ": the record was deleted by another user");
            }
        } catch (const DatabaseError&) {
            // A write that failed (a full disk) is cancelled: no later move
            // or lookup posts it again.
            cancelPending();
            // The cursor is back in browse mode on its last stored record before the error reaches
            // the caller.
            throw;
        }
        state = State::Browse;
        // The record is re-read so that the cursor shows what the file holds, defaults included.
        settle(*rowid);
    }

    // Discards pending values: the stored record is read again, or the cursor is cleared when
    // there was none.
    void cancelPending() {
        state = State::Browse;
        if (rowid)
            settle(*rowid);
        else
            clear();
    }
};

Table::Table(Database& db, std::string name, bool readOnly)
    : impl_(std::make_unique<Impl>(db, readOnly)), name_(std::move(name)) {
    // The table name is matched without regard to case; the schema's spelling is kept for SQL and
    // messages.
    auto tables = impl_->run("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE", {name_});
    if (tables.empty()) throw DatabaseError("table " + name_ + " not found in database " + db.fileName());
    impl_->tableName = tables.front().front();
    impl_->table = sqlName(impl_->tableName);
    impl_->selectList = "rowid";
    // Column 1 of table_info is the column name; fields follow the schema's order.
    for (auto& column : impl_->run("PRAGMA table_info(" + impl_->table + ")")) {
        impl_->selectList += ", " + sqlName(column.at(1));
        impl_->fields.push_back(std::move(column.at(1)));
    }
    // A new Table stands on the record with the lowest rowid, or is cleared when the table is
    // empty.
    first();
}

Table::~Table() = default;

std::vector<std::string> Table::fieldNames() const { return impl_->fields; }

void Table::setIndex(const std::string& indexName) {
    // An empty name turns lookups off; findKey then throws.
    if (indexName.empty()) {
        impl_->keyLookup.clear();
        return;
    }
    auto indexes = impl_->run(
        "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 AND name = ?2 COLLATE NOCASE",
        {impl_->tableName, indexName});
    if (indexes.empty()) throw DatabaseError("table " + name_ + ": index " + indexName + " not found");
    // index_xinfo columns: seqno, cid, name, desc, coll, key; seqno 0 is the first key field.
    for (const auto& column : impl_->run("PRAGMA index_xinfo(" + sqlName(indexes.front().front()) + ")")) {
        // Only the first key column of the index is used; seqno 0 is that column.
        if (column.at(0) != "0") continue;
        // An index whose first key is an expression has no column name, so it falls through to the
        // throw below.
        if (column.at(2).empty()) break;
        // The index's own collation is used so that the lookup compares keys the same way the
        // index does. Example: NOCASE gives WHERE "name" = ?1 COLLATE "NOCASE" ORDER BY rowid
        // LIMIT 1.
        impl_->keyLookup = "WHERE " + sqlName(column.at(2)) + " = ?1 COLLATE " + sqlName(column.at(4)) +
                           " ORDER BY rowid LIMIT 1";
        return;
    }
    throw DatabaseError("table " + name_ + ": index " + indexName + " has no field to look up");
}

bool Table::findKey(const std::string& key) {
    if (impl_->keyLookup.empty()) throw DatabaseError("table " + name_ + ": no active index");
    impl_->checkBrowse();
    // A key that is not found leaves the cursor, eof and bof unchanged.
    if (!impl_->fetch(impl_->keyLookup, {key})) return false;
    impl_->eof = impl_->bof = false;
    return true;
}

bool Table::locate(const std::string& field, const std::string& value) {
    const std::string column = sqlName(impl_->fields[impl_->fieldIndex(field)]);
    impl_->checkBrowse();
    // Exact binary comparison, whatever the column's collation; of several matches, the one with
    // the lowest rowid becomes current. When nothing matches, the cursor is unchanged.
    if (!impl_->fetch("WHERE " + column + " = ?1 COLLATE BINARY ORDER BY rowid LIMIT 1", {value})) return false;
    impl_->eof = impl_->bof = false;
    return true;
}

void Table::first() { impl_->moveToEnd(false); }
void Table::last() { impl_->moveToEnd(true); }
void Table::next() { impl_->step(true); }
void Table::prior() { impl_->step(false); }

bool Table::eof() const { return impl_->eof; }
bool Table::bof() const { return impl_->bof; }

bool Table::isEmpty() {
    // EXISTS yields "0" or "1" as text.
    return impl_->run("SELECT EXISTS (SELECT 1 FROM " + impl_->table + ")").at(0).at(0) == "0";
}

std::int64_t Table::recordCount() {
    return toInteger(impl_->run("SELECT count(*) FROM " + impl_->table).at(0).at(0));
}

void Table::refresh() {
    impl_->checkBrowse();
    // Re-reads the current record, or its nearest neighbour when it is gone; with no current
    // record, moves to the first one.
    if (impl_->rowid)
        impl_->settle(*impl_->rowid);
    else
        first();
}

std::string Table::field(const std::string& name) const {
    const std::size_t index = impl_->fieldIndex(name);
    // During an insert the pending values are returned even though there is no rowid yet.
    if (!impl_->rowid && impl_->state != Impl::State::Insert)
        throw DatabaseError("table " + name_ + ": no current record");
    return impl_->values[index];
}

std::vector<std::string> Table::fieldValues(const std::string& name) {
    const std::string column = sqlName(impl_->fields[impl_->fieldIndex(name)]);
    std::vector<std::string> values;
    // Reads the whole column in rowid order, independent of the cursor.
    for (auto& row : impl_->run("SELECT " + column + " FROM " + impl_->table + " ORDER BY rowid"))
        values.push_back(std::move(row.front()));
    return values;
}

void Table::append() {
    impl_->checkWritable();
    // A pending edit or insert is posted first; the new record exists only in memory until post.
    impl_->checkBrowse();
    impl_->state = Impl::State::Insert;
    impl_->values.assign(impl_->fields.size(), std::string());
    impl_->modified.assign(impl_->fields.size(), false);
}

void Table::edit() {
    impl_->checkWritable();
    // Calling edit again while editing or inserting keeps the values already set.
    if (impl_->state != Impl::State::Browse) return;
    // An empty table, or a cursor with no current record, cannot be edited.
    if (!impl_->rowid) throw DatabaseError(kEmptyDataset);
    impl_->state = Impl::State::Edit;
    impl_->modified.assign(impl_->fields.size(), false);
}

void Table::setField(const std::string& name, const std::string& value) {
    const std::size_t index = impl_->fieldIndex(name);
    // Values can be set only after append or edit.
    if (impl_->state == Impl::State::Browse) throw DatabaseError("table " + name_ + ": not in edit or insert mode");
    impl_->values[index] = value;
    impl_->modified[index] = true;
}

void Table::post() { impl_->post(); }

void Table::cancel() {
    if (impl_->state != Impl::State::Browse) impl_->cancelPending();
}

void Table::remove() {
    impl_->checkWritable();
    // Removing a record still being inserted just drops it; nothing is deleted from the file.
    if (impl_->state == Impl::State::Insert) {
        cancel();
        return;
    }
    impl_->state = Impl::State::Browse;
    // A pending edit is dropped unposted. With no current record the cursor first tries the first
    // record, and it throws only if the table is empty.
    if (!impl_->rowid) first();
    if (!impl_->rowid) throw DatabaseError(kEmptyDataset);
    const std::int64_t removed = *impl_->rowid;
    impl_->run("DELETE FROM " + impl_->table + " WHERE rowid = ?1", {removed});
    // The cursor moves to the next record by rowid, or to the previous one when the removed record
    // was the last.
    impl_->settle(removed);
}

void Table::removeAll() {
    impl_->checkWritable();
    cancel();
    // A pending edit or insert is dropped first; an empty table throws rather than deleting
    // nothing.
    if (isEmpty()) throw DatabaseError(kEmptyDataset);
    impl_->run("DELETE FROM " + impl_->table);
    impl_->clear();
}

}  // namespace platform

