#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "tools/database/DatabaseError.h"
#include "tools/database/SqlBinder.h"
#include "tools/database/SqlRow.h"
#include "tools/database/SqlValue.h"

namespace tools {

// One connection to the system's SQLite file. Every connection runs in WAL mode with
// synchronous=NORMAL, foreign keys on and a busy timeout, and brings every registered schema up
// to date when it opens.
// The first open of a file in this process checks it and sets a damaged one aside (FirstOpen).
// Rows that could not be written (a full disk, a size limit, a write error, a damaged file) and
// reads the file refuses as damaged (corrupt, not a database, an I/O error) are told to the
// process-wide account (FailedWrites), which posts writeFailedNotification and
// readFailedNotification for the first of each table.
// A connection belongs to the thread that uses it: current() gives each thread its own.
// Values only ever reach SQL as bound parameters.
class Database {
public:
    static constexpr int busyTimeoutMillis = 5000;
    // Posted on the failing thread, once per table, with userInfo {"kind": table, "file", "error"}.
    static constexpr const char* writeFailedNotification = "tools.database.writeFailed";
    // The same for the first read of a table that the damaged file refused.
    static constexpr const char* readFailedNotification = "tools.database.readFailed";

    // Opens (creating the file when missing) and migrates; throws DatabaseError.
    explicit Database(const std::filesystem::path& path);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The system's database file in the data directory.
    static std::filesystem::path defaultPath();
    // The calling thread's connection to defaultPath(), opened on first use and reopened when the
    // data directory changed. Throws DatabaseError when the file cannot be opened.
    static Database& current() { return *threadConnection(); }
    // The same connection, shared: a holder keeps it open after the thread's cache moves on.
    static std::shared_ptr<Database> currentHandle();
    // Drops every thread's cached connection at its next use (tests, and before a file is wiped).
    static void resetConnections();
    // Tests: the busy wait of connections opened from now on, worker threads' included. Reset
    // with the rest. (PRAGMA busy_timeout on a connection would replace its busy handler, and with
    // it the stop's deadline and the turns of this process's own writers: use this instead.)
    static void setBusyTimeoutForTests(int millis);
    // Tests: called on the waiting thread as each busy wait begins, so that a test can act while
    // a write waits for a store held elsewhere; called once the wait's bound is settled, so a
    // holder let go from it counts as it stood when the lock was met. Reset with the rest.
    static void onBusyWaitForTests(std::function<void()> started);
    // Tests: the steady time busy waits and deadlines are read on, standing where it is put until
    // put again; none: the steady clock. Reset with the rest.
    static void setSteadyTimeForTests(std::optional<std::chrono::steady_clock::time_point> now);
    // From now on no busy wait of any connection goes on past `deadline` for another program's
    // hold, a wait under way included: a stop of the run is not held up by another program
    // holding the store. A write that meets the lock after it is refused as one past its busy
    // wait is. A write this process's own other connection holds is still waited for, but no such
    // wait goes on past one busy wait after the first deadline set, however many statements wait
    // in turn and whatever deadline is set later. Before any call, every write waits its whole
    // busy wait.
    static void endBusyWaitsBy(std::chrono::steady_clock::time_point deadline);
    // Closes every connection this process holds, on every thread, at once; each thread opens a
    // fresh one at its next use, and a holder of a closed one gets DatabaseError. Run it before
    // the file is removed, so no late checkpoint writes into a removed or replaced file.
    static void closeAll();

    // Forwarders to the account (FailedWrites).
    // Rows not stored since the last reset, by table.
    static std::map<std::string, int64_t> failedWrites();
    // Statements that could not read the damaged file since the last reset, by the table read.
    static std::map<std::string, int64_t> failedReads();
    // Resets both counts.
    static void resetFailedWrites();
    // Counts rows of `kind` as not stored by a write outside the store (a mark in the user
    // defaults), told as the store tells its own.
    static void countNotStored(const std::string& kind, int64_t rows, const std::string& file, const std::string& error);
    // Rows the calling thread has counted as not stored so far: taken before a change, it tells
    // whether the change's refusal was counted.
    static uint64_t lossesOnThisThread();

    const std::filesystem::path& path() const;
    // A number no other connection of this process has had: holders of state tied to one
    // connection compare it (an address may be reused).
    uint64_t serial() const { return serial_; }

    // Runs one statement; answers the number of rows it changed.
    int execute(const std::string& sql, const std::vector<SqlValue>& params = {});
    // The same, with the parameters bound in place by `bind(SqlBinder&)`, each once: a row is
    // written straight from its fields. Parameters it leaves out are NULL.
    template <class Bind>
    int executeBound(const std::string& sql, Bind&& bind) {
        using Step = std::remove_reference_t<Bind>;
        return executeBound(sql, [](SqlBinder& binder, void* step) { (*static_cast<Step*>(step))(binder); },
                            const_cast<void*>(static_cast<const void*>(&bind)));
    }
    int executeBound(const std::string& sql, void (*bind)(SqlBinder&, void*), void* step);
    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params = {});
    std::optional<SqlRow> queryOne(const std::string& sql, const std::vector<SqlValue>& params = {});
    // Visits the rows of one query in order as the statement steps, without holding them all:
    // `visit(row)` answers false to stop. The row is refilled in place for the next step, so it is
    // valid only during the call, and `visit` must not use this connection. A row that cannot be
    // read throws DatabaseError (the rows before it were visited); a throw from `visit` goes on
    // to the caller.
    template <class Visit>
    void forEachRow(const std::string& sql, const std::vector<SqlValue>& params, Visit&& visit) {
        using Step = std::remove_reference_t<Visit>;
        forEachRow(sql, params, [](const SqlRow& row, void* step) -> bool { return (*static_cast<Step*>(step))(row); },
                   const_cast<void*>(static_cast<const void*>(&visit)));
    }
    void forEachRow(const std::string& sql, const std::vector<SqlValue>& params, bool (*visit)(const SqlRow&, void*),
                    void* step);
    int64_t lastInsertRowId() const;

    // Deletes the rows of `table` whose `column` equals `value` in a write of its own and answers
    // how many went. What the tables referring to `table` do on a delete (clear their link, or go
    // with the row) is done as one statement per referring table, with foreign keys off for that
    // write: SQLite's own actions collect and visit each row twice, which made removing a trip
    // several times dearer than recording it. The stored result is the same. Inside an open
    // transaction, or when a referring table does anything else on a delete, or when what the
    // delete changes in it is itself referred to (a column it clears, or the rows it removes),
    // it is a plain DELETE with SQLite's actions.
    int deleteWithReferences(const std::string& table, const std::string& column, const SqlValue& value);

    // A table or column name as a statement writes it: in double quotes, a quote inside doubled.
    static std::string quotedName(const std::string& name);

    // Runs `work` in one write transaction: it commits when `work` returns and keeps nothing
    // when `work` throws (the exception goes on to the caller). A nested call joins the open
    // transaction; when it throws, the whole transaction is rolled back at its end even if an
    // outer step caught the exception, and the outermost call then throws DatabaseError.
    // A write that cannot begin (another program holds the store past the busy wait, a lock
    // the file refuses) still runs `work`, reads and all, but each statement that would change
    // the file is refused: counted as its table's row not stored, then thrown as DatabaseError.
    // Its rows are not known before `work` runs, so this is where they are counted.
    template <class Work>
    decltype(auto) write(Work&& work) {
        begin();
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                commit();
            } else {
                decltype(auto) result = work();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }
    bool inTransaction() const { return depth_ > 0; }

    // Runs `work` as a step that may fail on its own: outside a transaction it is write(work);
    // inside one it is a savepoint, undone alone when it throws, so a caller that goes on after
    // the failure keeps the rest of its transaction.
    template <class Work>
    decltype(auto) savepoint(Work&& work) {
        if (depth_ == 0) return write(std::forward<Work>(work));
        const bool doomed = beginStep();
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                endStep(doomed);
            } else {
                decltype(auto) result = work();
                endStep(doomed);
                return result;
            }
        } catch (...) {
            undoStep(doomed);
            throw;
        }
    }

    // Takes the write lock and lets it go at once, outside a transaction: throws DatabaseError
    // when another program holds the store past the busy wait.
    void checkWritable();

    // Applies registered migrations that this file has not seen yet.
    void migrate();

private:
    friend class FirstOpen;
    struct InMemory {};
    explicit Database(InMemory);
    // A private in-memory database with every registered schema applied: what the migrations
    // make, for a file's schema to be compared against.
    static std::unique_ptr<Database> migratedInMemory();
    // A row written inside the open transaction: it is lost if the transaction is.
    struct PendingRows {
        const std::string* kind;
        int64_t rows;
        bool removes;  // rows of `kind` removed, not stored
    };
    struct StepMark {
        std::size_t pending;
        bool storageFailedBefore;
    };

    static const std::shared_ptr<Database>& threadConnection();
    // SQLite's busy handler of every connection: waits in short steps until the connection's
    // busy wait or the stop's deadline has passed (0: give up).
    static int waitWhileBusy(void* wait, int count);
    // Opens, configures and migrates the handle, running `beforeMigrate` (if any) once it is
    // configured; throws DatabaseError.
    void open(void (*beforeMigrate)(Database&));
    void closeHandle();
    // A later open of the file failed: counted as a refused read when the file is damaged.
    void failedOpen(const std::exception& error);
    // A statement that reads (none of failed()'s kind) failed: counts it when the file is damaged.
    void failedRead(const std::exception& error, const std::string* table);
    // The statements doing by hand what the tables referring to `table` do when a row whose
    // `column` a value names is deleted; nothing when SQLite must do it.
    std::optional<std::vector<std::string>> referenceStatements(const std::string& table, const std::string& column);
    // A statement of `kind` (null for one that stores no row) failed: counts what it lost, then throws.
    [[noreturn]] void failed(const std::exception& error, const std::string* kind, bool removes);
    void wrote(const std::string* kind, bool removes, int64_t rows);
    // Counts the rows of the open transaction from `from` on as not stored.
    void lose(std::size_t from);
    // Counts one row of `kind` as not stored.
    void loseRow(const std::string* kind, bool removes);
    // Inside a write that could not begin, a statement that would change the file is counted as
    // one row of `kind` not stored (when it stores rows) and thrown; reads pass.
    void refuseIfHeld(bool changesFile, const std::string* kind, bool removes);
    void begin();
    void commit();
    void rollback();
    // Savepoint steps; beginStep answers whether the transaction was doomed before the step.
    bool beginStep();
    void endStep(bool doomedBefore);
    void undoStep(bool doomedBefore);

    struct Impl;
    struct Registry;
    static Registry& registry();
    std::unique_ptr<Impl> impl_;
    uint64_t serial_;
    int depth_ = 0;
    bool rollbackOnly_ = false;  // a nested write failed: the transaction must not commit
    uint64_t migratedGeneration_ = 0;
    std::vector<PendingRows> pending_;
    std::vector<StepMark> steps_;
    bool opening_ = false;
    bool storageFailed_ = false;  // the open transaction met a write the file refused
    std::string storageError_;
    // The outermost write could not begin: nothing of it reaches the file (see write()).
    bool refused_ = false;
    int refusedCode_ = 0;
};

}  // namespace tools
