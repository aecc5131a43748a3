#include "tools/database/Database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DataDirectory.h"
#include "platform/foundation/OpenFolder.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/database/ColumnValue.h"
#include "tools/database/FailedWrites.h"
#include "tools/database/FirstOpen.h"
#include "tools/database/SchemaRegistry.h"

namespace tools {

namespace {

// Resets a statement when a use of it ends, also by a throw: a statement left stepping keeps
// its read snapshot and blocks checkpoints.
struct ResetWhenDone {
    SQLite::Statement& statement;
    ~ResetWhenDone() { statement.tryReset(); }
};

// This process's writers that hold the write lock, or may (a write outside a transaction, counted
// while it runs), less those of the latter waiting for it: past a stop's deadline a write still
// waits for them, as WAL lets one writer at a time; only another program's hold cuts it short.
std::atomic<int> ownWriters{0};
std::atomic<int> ownWritersWaiting{0};
// Raised each time one of those lets the lock go, before it stops counting: a waiter whose last
// try met that hold still takes it as ours, though the counts no longer show it.
std::atomic<uint64_t> ownWritesEnded{0};

bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

struct Database::Impl {
    // The statement cache is looked up for every row written, by SQL texts of a few hundred bytes
    // that differ mostly in their length and table name: hashing the length and a few sampled words
    // costs a fraction of hashing the whole text. Equal texts still need the full comparison.
    struct SqlTextHash {
        std::size_t operator()(const std::string& sql) const noexcept {
            std::size_t hash = sql.size() * 0x9E3779B97F4A7C15ull;
            const std::size_t n = sql.size();
            auto mix = [&](uint64_t word) {
                hash = (hash ^ word) * 0x100000001B3ull;
                hash ^= hash >> 29;
            };
            if (n < 8) {
                uint64_t word = 0;
                std::memcpy(&word, sql.data(), n);
                mix(word);
                return hash;
            }
            // Whole words only, each read with one load: every position is at most n - 8.
            for (std::size_t at : {std::size_t{0}, (n - 8) / 4, (n - 8) / 2, 3 * (n - 8) / 4, n - 8}) {
                uint64_t word;
                std::memcpy(&word, sql.data() + at, sizeof word);
                mix(word);
            }
            return hash;
        }
    };

    // Guards db and statements: closeAll() may close this connection from another thread.
    std::mutex mutex;
    std::filesystem::path path;
    std::unique_ptr<SQLite::Database> db;
    // The busy wait of this connection: how long a write waits for another's lock, from when.
    struct BusyWait {
        int millis = Database::busyTimeoutMillis;
        std::chrono::steady_clock::time_point since;
        bool countedWriter = false;  // a write outside a transaction runs: counted in ownWriters
        uint64_t endsSeen = 0;       // ownWritesEnded when the lock was last tried
        void aboutToTry() { endsSeen = ownWritesEnded.load(); }
    } busy;
    // This connection holds a write transaction it began: counted in ownWriters.
    bool holdsWrite = false;

    void holdWrite() {
        if (holdsWrite) return;
        holdsWrite = true;
        ++ownWriters;
    }
    // Once the lock is let go.
    void releaseWrite() {
        if (!holdsWrite) return;
        holdsWrite = false;
        ++ownWritesEnded;
        --ownWriters;
    }
    // Around a statement outside a transaction that would change the file.
    struct OwnWrite {
        BusyWait& busy;
        bool counted;
        OwnWrite(BusyWait& wait, bool changes) : busy(wait), counted(changes) {
            busy.aboutToTry();
            if (!counted) return;
            busy.countedWriter = true;
            ++ownWriters;
        }
        ~OwnWrite() {
            if (!counted) return;
            busy.countedWriter = false;
            ++ownWritesEnded;
            --ownWriters;
        }
    };
    // Prepared statements by their text; values are bound afresh at every use. Every statement
    // is reset when a use ends, so the next use starts at once.
    struct Prepared {
        std::unique_ptr<SQLite::Statement> statement;
        const std::string* kind = nullptr;  // the table it stores rows in; null for one that stores none
        const std::string* reads = nullptr;  // the table it reads first; null for one that names none
        bool changes = false;                // it would change the file (SQLite's own reading of it)
        bool removes = false;                // what it does to `kind` is a removal
    };
    std::unordered_map<std::string, Prepared, SqlTextHash> statements;
    // The kind, the table read and whether it changes the file, of the statement statement() gave last.
    const std::string* lastKind = nullptr;
    const std::string* lastReads = nullptr;
    bool lastChanges = false;
    bool lastRemoves = false;
    // Transaction control runs for every write: prepared once per connection, not parsed per call.
    std::unique_ptr<SQLite::Statement> beginStatement, commitStatement, rollbackStatement;
    std::unique_ptr<SQLite::Statement> stepStatement, releaseStatement, undoStatement;
    // The foreign keys of the file's tables, read once per version of the schema.
    struct Reference {
        std::string table, from, to, parent, onDelete;
        bool composite = false;
    };
    std::optional<std::vector<Reference>> references;
    int64_t referencesVersion = 0;

    // The open handle; call with `mutex` held.
    SQLite::Database& open() {
        if (!db) throw DatabaseError("the database connection was closed");
        return *db;
    }

    void close() {
        std::lock_guard lock(mutex);
        statements.clear();  // finalised first, so the handle really closes
        for (auto* slot : {&beginStatement, &commitStatement, &rollbackStatement, &stepStatement, &releaseStatement,
                           &undoStatement})
            slot->reset();
        db.reset();
        releaseWrite();  // closing rolled an open transaction back
    }

    // Runs a transaction statement; call with `mutex` held.
    void control(std::unique_ptr<SQLite::Statement>& slot, const char* sql) {
        if (!slot) slot = std::make_unique<SQLite::Statement>(open(), sql);
        busy.aboutToTry();
        ResetWhenDone done{*slot};
        slot->exec();
    }

    // The prepared statement for `sql`; reset it when its use ends (ResetWhenDone).
    SQLite::Statement& statement(const std::string& sql) {
        auto& slot = statements[sql];
        if (!slot.statement) {
            slot.statement = std::make_unique<SQLite::Statement>(open(), sql);
            slot.kind = storedTable(sql);
            slot.reads = readTable(sql);
            slot.changes = changesFile(sql);
            slot.removes = slot.kind != nullptr && removesRows(sql);
        }
        lastKind = slot.kind;
        lastRemoves = slot.removes;
        lastReads = slot.reads;
        lastChanges = slot.changes;
        return *slot.statement;
    }

    // Whether `sql` would change the file; asked once per statement text.
    bool changesFile(const std::string& sql) {
        sqlite3_stmt* probe = nullptr;
        const bool prepared =
            sqlite3_prepare_v2(open().getHandle(), sql.c_str(), static_cast<int>(sql.size()), &probe, nullptr) == SQLITE_OK;
        const bool changes = !prepared || (probe != nullptr && sqlite3_stmt_readonly(probe) == 0);
        sqlite3_finalize(probe);
        return changes;
    }

    static const std::string* storedTable(const std::string& sql);
    // Whether the statement storedTable() names a table for removes rows of it.
    static bool removesRows(const std::string& sql);
    static const std::string* readTable(const std::string& sql);
    // A statement that could not even be prepared names no table yet: one that names a table or
    // column the file lacks is named from its text, so what it lost is counted by table.
    void nameUnprepared(const std::string& sql, const std::exception& error);

    // The statement for `sql` with `params` bound; reset it when its use ends (ResetWhenDone).
    SQLite::Statement& prepare(const std::string& sql, const std::vector<SqlValue>& params) {
        auto* slot = &statement(sql);
        // Values left from the last use must not leak into this one: when not every parameter
        // is bound again, the rest go back to NULL.
        if (static_cast<int>(params.size()) < slot->getBindParameterCount()) slot->clearBindings();
        int index = 1;
        for (const auto& value : params) {
            std::visit(
                [&](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::nullptr_t>)
                        slot->bind(index);
                    else if constexpr (std::is_same_v<T, int64_t>)
                        slot->bind(index, static_cast<int64_t>(v));
                    else if constexpr (std::is_same_v<T, std::string>)
                        // `params` outlives the statement's run, and every use binds afresh
                        // before stepping: no copy of the text is needed.
                        slot->bindNoCopy(index, v);
                    else
                        slot->bind(index, v);
                },
                value);
            ++index;
        }
        return *slot;
    }

    // The statement for `sql` with the parameters `bind` sets; the same contract as prepare().
    SQLite::Statement& prepareBound(const std::string& sql, void (*bind)(SqlBinder&, void*), void* step) {
        auto& prepared = statement(sql);
        SqlBinder binder(prepared);
        bind(binder, step);
        if (binder.bound() < prepared.getBindParameterCount()) {
            // Values left from the last use must not leak into this one.
            prepared.clearBindings();
            SqlBinder again(prepared);
            bind(again, step);
        }
        return prepared;
    }
};

namespace {

std::atomic<uint64_t> connectionGeneration{1};
std::atomic<int> busyTimeout{Database::busyTimeoutMillis};
// The steady clock's nanoseconds past which no wait for another program's hold goes on (the
// last deadline set), and the first deadline set, one busy wait past which no wait for this
// process's own writer goes on; 0 while no stop set one.
std::atomic<int64_t> busyDeadline{0};
std::atomic<int64_t> firstBusyDeadline{0};
// Tests: the steady time in nanoseconds, standing still; 0: the steady clock.
std::atomic<int64_t> steadyTimeForTests{0};
std::atomic<uint64_t> connectionSerials{0};
std::mutex busyWaitHookMutex;
std::function<void()> busyWaitHook;  // guarded by busyWaitHookMutex
std::atomic<bool> busyWaitHooked{false};

[[noreturn]] void rethrow(const std::exception& e) {
    if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&e))
        throw DatabaseError(e.what(), sqlite->getExtendedErrorCode() == SQLITE_CONSTRAINT_PRIMARYKEY,
                            sqlite->getExtendedErrorCode());
    throw DatabaseError(e.what());
}

int codeOf(const std::exception& e) {
    if (const auto* sqlite = dynamic_cast<const SQLite::Exception*>(&e)) return sqlite->getExtendedErrorCode();
    if (const auto* database = dynamic_cast<const DatabaseError*>(&e)) return database->code();
    return 0;
}

// The file itself refused the write (a full disk, a size limit, an I/O error, a lock held too
// long): the row is lost. A refused row (a taken key, a broken reference) is the caller's matter.
bool fileRefused(int code) {
    switch (code & 0xff) {
        case SQLITE_FULL:
        case SQLITE_IOERR:
        case SQLITE_READONLY:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_NOMEM:
            return true;
        default:
            return false;
    }
}

// The file's content cannot be read: a read that fails so is counted as a lost write is.
bool damaged(int code) {
    switch (code & 0xff) {
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_IOERR:
            return true;
        default:
            return false;
    }
}

// A statement naming a table or column the file does not have: the schema was damaged (a table
// dropped by another program), so it is counted as the damaged file's reads and writes are.
bool schemaMissing(const std::exception& e) {
    if ((codeOf(e) & 0xff) != SQLITE_ERROR) return false;
    const std::string_view what = e.what();
    return what.rfind("no such table", 0) == 0 || what.rfind("no such column", 0) == 0;
}

// Table names live as long as the process: pending rows and counts point at them.
const std::string* intern(const std::string& name) {
    static std::mutex mutex;
    static auto* names = new std::set<std::string>();
    std::lock_guard lock(mutex);
    return &*names->insert(name).first;
}

void keepLogOnClose(sqlite3* db, bool keep) {
    int persist = keep ? 1 : 0;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, keep ? 1 : 0, nullptr);
}

struct ThreadConnection {
    uint64_t generation = 0;
    uint64_t directory = 0;  // the data directory's generation when opened
    std::shared_ptr<Database> database;
};

const bool databaseResetRegistered = [] {
    platform::SingletonResets::add("tools.Database", [] {
        Database::resetConnections();
        Database::resetFailedWrites();
        busyTimeout = Database::busyTimeoutMillis;
        busyDeadline = 0;
        firstBusyDeadline = 0;
        steadyTimeForTests = 0;
        Database::onBusyWaitForTests({});
    });
    return true;
}();

}  // namespace

struct Database::Registry {
    std::mutex mutex;
    std::set<Impl*> open;  // every connection not yet destroyed
};

Database::Registry& Database::registry() {
    static Registry* all = new Registry();  // never destroyed: connections may outlive static destruction
    return *all;
}

const std::string* Database::Impl::storedTable(const std::string& sql) {
    std::istringstream in(sql);
    std::vector<std::string> words;
    for (std::string word; words.size() < 8 && in >> word;) {
        word = word.substr(0, word.find('('));
        std::string upper;
        for (char c : word) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        words.push_back(upper == "INTO" || upper == "OR" || upper == "INSERT" || upper == "REPLACE" || upper == "UPDATE" ||
                                upper == "DELETE" || upper == "FROM"
                            ? upper
                            : word);
    }
    if (words.empty()) return nullptr;
    std::size_t at = 0;
    if (words[0] == "INSERT" || words[0] == "REPLACE") {
        while (at < words.size() && words[at] != "INTO") ++at;
        ++at;
    } else if (words[0] == "UPDATE") {
        at = words.size() > 1 && words[1] == "OR" ? 3 : 1;
    } else if (words[0] == "DELETE" && words.size() > 1 && words[1] == "FROM") {
        // A removal the file refuses is a change not stored, as a refused insert is.
        at = 2;
    } else {
        return nullptr;
    }
    if (at >= words.size()) return nullptr;
    std::string table = words[at];
    table.erase(std::remove(table.begin(), table.end(), '"'), table.end());
    return table.empty() ? nullptr : intern(table);
}

void Database::Impl::nameUnprepared(const std::string& sql, const std::exception& error) {
    if (lastReads != nullptr || !schemaMissing(error)) return;
    lastKind = storedTable(sql);
    lastRemoves = lastKind != nullptr && removesRows(sql);
    lastReads = readTable(sql);
}

bool Database::Impl::removesRows(const std::string& sql) {
    std::istringstream in(sql);
    std::string word;
    in >> word;
    return sameName(word, "DELETE");
}

const std::string* Database::Impl::readTable(const std::string& sql) {
    // The first table after FROM; a statement reading none (a pragma) reads the schema.
    std::istringstream in(sql);
    for (std::string word; in >> word;) {
        std::string upper;
        for (char c : word) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper != "FROM") continue;
        if (!(in >> word)) break;
        word = word.substr(0, word.find('('));
        word.erase(std::remove(word.begin(), word.end(), '"'), word.end());
        if (!word.empty()) return intern(word);
    }
    return intern("sqlite_master");
}

Database::Database(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()), serial_(++connectionSerials) {
    impl_->path = path;
    FirstOpen::open(*this);
}

Database::Database(InMemory) : impl_(std::make_unique<Impl>()), serial_(++connectionSerials) { impl_->path = ":memory:"; }

std::unique_ptr<Database> Database::migratedInMemory() {
    std::unique_ptr<Database> db(new Database(InMemory{}));
    db->open(nullptr);
    return db;
}

void Database::closeHandle() { impl_->close(); }

void Database::open(void (*beforeMigrate)(Database&)) {
    const auto& path = impl_->path;
    // What fails while opening is the open's failure, not a row lost.
    opening_ = true;
    struct Opened {
        bool& flag;
        ~Opened() { flag = false; }
    } opened{opening_};
    try {
        // No mutex of SQLite's own per connection: every use of it and of its statements is under
        // Impl's mutex already, and SQLite would take its own at every bind and step.
        impl_->db = std::make_unique<SQLite::Database>(path.string(),
                                                       SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
        impl_->busy.millis = busyTimeout.load();
        sqlite3_busy_handler(impl_->db->getHandle(), &waitWhileBusy, &impl_->busy);
        // Until the file has proved readable, closing must not fold its log into it nor delete
        // the log: a damaged file is set aside as it was found.
        keepLogOnClose(impl_->db->getHandle(), true);
        // Reads the file header: a file that is no database fails here, not at the first query.
        impl_->db->exec("PRAGMA journal_mode=WAL");
        // A commit survives the process being killed; a power cut may lose the last commits but
        // never corrupts the file, and a commit costs no flush of the log.
        impl_->db->exec("PRAGMA synchronous=NORMAL");
        impl_->db->exec("PRAGMA foreign_keys=ON");
    } catch (const std::exception& e) {
        impl_->close();
        if (beforeMigrate == nullptr) failedOpen(e);
        rethrow(e);
    }
    {
        auto& all = registry();
        std::lock_guard lock(all.mutex);
        all.open.insert(impl_.get());
    }
    auto forget = [this] {
        {
            auto& all = registry();
            std::lock_guard lock(all.mutex);
            all.open.erase(impl_.get());
        }
        impl_->close();
    };
    try {
        if (beforeMigrate != nullptr) beforeMigrate(*this);
        migrate();
        keepLogOnClose(impl_->db->getHandle(), false);
    } catch (const std::exception& e) {
        forget();
        if (beforeMigrate == nullptr) failedOpen(e);
        throw;
    } catch (...) {
        forget();
        throw;
    }
}

void Database::failedOpen(const std::exception& error) {
    // A later connection to a file that was sound at its first open (a new thread's) finds it
    // damaged: nothing that connection would have read can be, as for a refused read. The first
    // open sets such a file aside instead.
    opening_ = false;
    failedRead(error, intern("sqlite_master"));
    opening_ = true;
}

Database::~Database() {
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    all.open.erase(impl_.get());
}

std::filesystem::path Database::defaultPath() { return platform::DataDirectory::database(); }

const std::shared_ptr<Database>& Database::threadConnection() {
    thread_local ThreadConnection connection;
    // Counters, not paths: this runs for every record operation.
    const auto generation = connectionGeneration.load();
    auto directory = platform::DataDirectory::generation();
    if (!connection.database || connection.generation != generation || connection.directory != directory) {
        connection.database.reset();
        platform::DataDirectory::root();  // the default directory is installed on first use
        // Read before the path: an install racing with this one shows at the next call.
        directory = platform::DataDirectory::generation();
        connection.database = std::make_shared<Database>(defaultPath());
        connection.generation = generation;
        connection.directory = directory;
    } else if (connection.database->migratedGeneration_ != SchemaRegistry::generation()) {
        connection.database->migrate();
    }
    return connection.database;
}

std::shared_ptr<Database> Database::currentHandle() { return threadConnection(); }

void Database::resetConnections() { ++connectionGeneration; }

void Database::setBusyTimeoutForTests(int millis) { busyTimeout = millis; }

void Database::onBusyWaitForTests(std::function<void()> started) {
    std::lock_guard lock(busyWaitHookMutex);
    busyWaitHooked = static_cast<bool>(started);
    busyWaitHook = std::move(started);
}

void Database::setSteadyTimeForTests(std::optional<std::chrono::steady_clock::time_point> now) {
    steadyTimeForTests = now ? std::chrono::duration_cast<std::chrono::nanoseconds>(now->time_since_epoch()).count() : 0;
}

void Database::endBusyWaitsBy(std::chrono::steady_clock::time_point deadline) {
    const int64_t at = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    // A later stop (termination's) gives this process's own writers no more time. Set first: a
    // waiter that sees the deadline sees it too.
    for (int64_t first = firstBusyDeadline.load(); (first == 0 || at < first) &&
                                                   !firstBusyDeadline.compare_exchange_weak(first, at);) {
    }
    busyDeadline = at;
}

int Database::waitWhileBusy(void* wait, int count) {
    using std::chrono::steady_clock;
    using Nanos = std::chrono::nanoseconds;
    auto& busy = *static_cast<Impl::BusyWait*>(wait);
    // Counted as waiting only while in here: once SQLite has the lock, the writer is a holder.
    struct Waiting {
        bool counted;
        explicit Waiting(bool writer) : counted(writer) {
            if (counted) ++ownWritersWaiting;
        }
        ~Waiting() {
            if (counted) --ownWritersWaiting;
        }
    } waiting{busy.countedWriter};
    const int64_t fixed = steadyTimeForTests.load();
    const auto now = fixed != 0 ? steady_clock::time_point(Nanos(fixed)) : steady_clock::now();
    if (count == 0) busy.since = now;
    const auto busyWait = std::chrono::milliseconds(busy.millis);
    auto until = busy.since + busyWait;
    // Read in this order: a writer stops waiting before it stops counting, and raises
    // ownWritesEnded before that, so one that ended between the reads shows there.
    const int waitingNow = ownWritersWaiting.load();
    const bool held = ownWriters.load() - waitingNow > 0;
    const uint64_t ended = ownWritesEnded.load();
    const bool ownHold = held || ended != busy.endsSeen;
    busy.endsSeen = ended;
    if (const int64_t stop = busyDeadline.load(); stop != 0) {
        // The stop's deadline cuts short only another program's hold: one of this process's own
        // writers holds the lock, or let it go since the last try, and the waiter takes its turn
        // after it; all such waits end one busy wait past the first deadline, not one each.
        until = std::min(until, ownHold ? steady_clock::time_point(Nanos(firstBusyDeadline.load())) + busyWait
                                        : steady_clock::time_point(Nanos(stop)));
    }
    // Once the bound is settled: a holder a test lets go from here counts as it stood.
    if (count == 0 && busyWaitHooked) {
        std::function<void()> started;
        {
            std::lock_guard lock(busyWaitHookMutex);
            started = busyWaitHook;
        }
        if (started) started();
    }
    if (now >= until) return 0;
    // SQLite's own steps, kept short at the end: a stop asked during a long wait is heard within one.
    static constexpr int steps[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50};
    const auto step = std::chrono::milliseconds(steps[std::min<std::size_t>(static_cast<std::size_t>(count), std::size(steps) - 1)]);
    std::this_thread::sleep_for(std::min<steady_clock::duration>(step, until - now));
    return 1;
}

void Database::closeAll() {
    ++connectionGeneration;
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    for (auto* connection : all.open) connection->close();
}

const std::filesystem::path& Database::path() const { return impl_->path; }

int Database::execute(const std::string& sql, const std::vector<SqlValue>& params) {
    std::lock_guard lock(impl_->mutex);
    impl_->lastKind = nullptr;
    impl_->lastReads = nullptr;
    try {
        auto& statement = impl_->prepare(sql, params);
        ResetWhenDone done{statement};
        if (refused_) refuseIfHeld(impl_->lastChanges, impl_->lastKind, impl_->lastRemoves);
        const Impl::OwnWrite own{impl_->busy, depth_ == 0 && impl_->lastChanges};
        const int changed = statement.exec();
        wrote(impl_->lastKind, impl_->lastRemoves, changed);
        return changed;
    } catch (const SQLite::Exception& e) {
        impl_->nameUnprepared(sql, e);
        if (impl_->lastKind == nullptr) failedRead(e, impl_->lastReads);
        failed(e, impl_->lastKind, impl_->lastRemoves);
    }
}

int Database::executeBound(const std::string& sql, void (*bind)(SqlBinder&, void*), void* step) {
    std::lock_guard lock(impl_->mutex);
    impl_->lastKind = nullptr;
    impl_->lastReads = nullptr;
    try {
        auto& statement = impl_->prepareBound(sql, bind, step);
        ResetWhenDone done{statement};
        if (refused_) refuseIfHeld(impl_->lastChanges, impl_->lastKind, impl_->lastRemoves);
        const Impl::OwnWrite own{impl_->busy, depth_ == 0 && impl_->lastChanges};
        const int changed = statement.exec();
        wrote(impl_->lastKind, impl_->lastRemoves, changed);
        return changed;
    } catch (const SQLite::Exception& e) {
        impl_->nameUnprepared(sql, e);
        if (impl_->lastKind == nullptr) failedRead(e, impl_->lastReads);
        failed(e, impl_->lastKind, impl_->lastRemoves);
    }
}

std::map<std::string, int64_t> Database::failedWrites() { return FailedWrites::byKind(); }

std::map<std::string, int64_t> Database::failedReads() { return FailedWrites::readsByTable(); }

void Database::countNotStored(const std::string& kind, int64_t rows, const std::string& file, const std::string& error) {
    FailedWrites::count(*intern(kind), rows, file, error);
}

uint64_t Database::lossesOnThisThread() { return FailedWrites::onThisThread(); }

void Database::resetFailedWrites() { FailedWrites::reset(); }

void Database::failedRead(const std::exception& error, const std::string* table) {
    if (opening_ || !(damaged(codeOf(error)) || schemaMissing(error))) return;
    // What the transaction wrote before the read is lost with it, as after a refused write.
    storageError_ = error.what();
    if (depth_ > 0) storageFailed_ = true;
    const std::string& name = table != nullptr ? *table : *intern("sqlite_master");
    FailedWrites::countRead(name, impl_->path.string(), storageError_);
}

void Database::wrote(const std::string* kind, bool removes, int64_t rows) {
    if (kind == nullptr || depth_ == 0 || rows <= 0) return;
    if (!pending_.empty() && pending_.back().kind == kind && pending_.back().removes == removes)
        pending_.back().rows += rows;
    else
        pending_.push_back({kind, rows, removes});
}

void Database::failed(const std::exception& error, const std::string* kind, bool removes) {
    const int code = codeOf(error);
    if ((fileRefused(code) || schemaMissing(error)) && !opening_) {
        storageError_ = error.what();
        if (depth_ > 0) storageFailed_ = true;  // the transaction's rows are lost unless a step alone is undone
        if (kind != nullptr) loseRow(kind, removes);
    }
    rethrow(error);
}

void Database::loseRow(const std::string* kind, bool removes) {
    pending_.push_back({kind, 1, removes});
    lose(pending_.size() - 1);
}

void Database::lose(std::size_t from) {
    // Taken off first: the account's notification may reach code that writes again.
    std::vector<PendingRows> lost(pending_.begin() + static_cast<std::ptrdiff_t>(from), pending_.end());
    pending_.resize(from);
    for (const auto& rows : lost)
        FailedWrites::count(*rows.kind, rows.rows, impl_->path.string(), storageError_,
                            rows.removes ? FailedWrites::Change::removed : FailedWrites::Change::stored);
}

std::vector<SqlRow> Database::query(const std::string& sql, const std::vector<SqlValue>& params) {
    std::lock_guard lock(impl_->mutex);
    impl_->lastReads = nullptr;
    try {
        auto& statement = impl_->prepare(sql, params);
        ResetWhenDone done{statement};
        if (refused_) refuseIfHeld(impl_->lastChanges, impl_->lastKind, impl_->lastRemoves);
        std::vector<SqlRow> rows;
        const int columns = statement.getColumnCount();
        while (statement.executeStep()) {
            std::vector<SqlValue> values;
            values.reserve(static_cast<std::size_t>(columns));
            for (int i = 0; i < columns; ++i) values.push_back(columnValue(statement.getColumn(i)));
            rows.emplace_back(std::move(values));
        }
        return rows;
    } catch (const SQLite::Exception& e) {
        impl_->nameUnprepared(sql, e);
        failedRead(e, impl_->lastReads);
        rethrow(e);
    }
}

void Database::forEachRow(const std::string& sql, const std::vector<SqlValue>& params,
                          bool (*visit)(const SqlRow&, void*), void* step) {
    std::lock_guard lock(impl_->mutex);
    impl_->lastReads = nullptr;
    try {
        auto& statement = impl_->prepare(sql, params);
        ResetWhenDone done{statement};
        if (refused_) refuseIfHeld(impl_->lastChanges, impl_->lastKind, impl_->lastRemoves);
        const auto columns = static_cast<std::size_t>(statement.getColumnCount());
        // One row for the whole visit: its texts keep their room from one step to the next.
        SqlRow row{std::vector<SqlValue>(columns)};
        while (statement.executeStep()) {
            for (std::size_t i = 0; i < columns; ++i) {
                const auto column = statement.getColumn(static_cast<int>(i));
                auto& value = row.values_[i];
                switch (column.getType()) {
                    case SQLITE_INTEGER:
                        value = static_cast<int64_t>(column.getInt64());
                        break;
                    case SQLITE_FLOAT:
                        value = column.getDouble();
                        break;
                    case SQLITE_NULL:
                        value = nullptr;
                        break;
                    default:
                        if (auto* text = std::get_if<std::string>(&value)) {
                            const auto bytes = static_cast<std::size_t>(column.getBytes());
                            if (bytes == 0)
                                text->clear();
                            else
                                text->assign(static_cast<const char*>(column.getBlob()), bytes);
                        } else {
                            value = column.getString();
                        }
                        break;
                }
            }
            if (!visit(row, step)) return;
        }
    } catch (const SQLite::Exception& e) {
        impl_->nameUnprepared(sql, e);
        failedRead(e, impl_->lastReads);
        rethrow(e);
    }
}

std::optional<SqlRow> Database::queryOne(const std::string& sql, const std::vector<SqlValue>& params) {
    std::lock_guard lock(impl_->mutex);
    impl_->lastReads = nullptr;
    try {
        auto& statement = impl_->prepare(sql, params);
        ResetWhenDone done{statement};
        if (refused_) refuseIfHeld(impl_->lastChanges, impl_->lastKind, impl_->lastRemoves);
        std::optional<SqlRow> row;
        if (statement.executeStep()) {
            const int columns = statement.getColumnCount();
            std::vector<SqlValue> values;
            values.reserve(static_cast<std::size_t>(columns));
            for (int i = 0; i < columns; ++i) values.push_back(columnValue(statement.getColumn(i)));
            row.emplace(std::move(values));
        }
        return row;
    } catch (const SQLite::Exception& e) {
        impl_->nameUnprepared(sql, e);
        failedRead(e, impl_->lastReads);
        rethrow(e);
    }
}

int64_t Database::lastInsertRowId() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open().getLastInsertRowid();
}

void Database::begin() {
    // A nested write joins the open transaction: no savepoint per inner step.
    if (depth_ > 0) {
        ++depth_;
        return;
    }
    std::lock_guard lock(impl_->mutex);
    bool refused = false;
    try {
        // IMMEDIATE takes the write lock at once, so two writers never both read before writing.
        impl_->control(impl_->beginStatement, "BEGIN IMMEDIATE");
        impl_->holdWrite();
    } catch (const SQLite::Exception& e) {
        // What fails while opening is the open's failure, as in failed().
        if (opening_ || !fileRefused(codeOf(e))) rethrow(e);
        // Another program holds the store past the busy wait (or the lock itself failed): the
        // work still runs, so that what it was to store is counted statement by statement.
        refused = true;
        refusedCode_ = codeOf(e);
        storageError_ = e.what();
    }
    refused_ = refused;
    depth_ = 1;
    rollbackOnly_ = false;
    storageFailed_ = false;
    pending_.clear();
    steps_.clear();
}

void Database::checkWritable() {
    if (depth_ > 0) return;  // this connection holds it already
    std::lock_guard lock(impl_->mutex);
    try {
        // Not counted as this process's writer: only the start asks, before anything else writes.
        impl_->control(impl_->beginStatement, "BEGIN IMMEDIATE");
        impl_->control(impl_->rollbackStatement, "ROLLBACK");
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

void Database::refuseIfHeld(bool changesFile, const std::string* kind, bool removes) {
    if (!changesFile) return;
    storageFailed_ = true;
    if (kind != nullptr) loseRow(kind, removes);
    throw DatabaseError(storageError_, false, refusedCode_);
}

void Database::commit() {
    if (depth_ > 1) {
        --depth_;
        return;
    }
    // The caller's handler rolls back on every throw below.
    if (rollbackOnly_) throw DatabaseError("the transaction was rolled back: a write inside it failed");
    if (refused_) {
        // A refused statement was caught inside the work: the write did not happen.
        if (storageFailed_) throw DatabaseError(storageError_, false, refusedCode_);
        // Nothing was to be stored: the write that could not begin lost nothing.
        refused_ = false;
        depth_ = 0;
        pending_.clear();
        steps_.clear();
        return;
    }
    std::lock_guard lock(impl_->mutex);
    try {
        impl_->control(impl_->commitStatement, "COMMIT");
        impl_->releaseWrite();
    } catch (const SQLite::Exception& e) {
        failed(e, nullptr, false);  // the caller's rollback counts what the transaction held
    }
    depth_ = 0;
    pending_.clear();
    steps_.clear();
    storageFailed_ = false;
}

void Database::rollback() {
    if (depth_ == 0) return;
    if (--depth_ > 0) {
        // Without a savepoint the inner step's changes cannot be undone alone.
        rollbackOnly_ = true;
        return;
    }
    rollbackOnly_ = false;
    std::lock_guard lock(impl_->mutex);
    if (storageFailed_) lose(0);
    pending_.clear();
    steps_.clear();
    storageFailed_ = false;
    if (refused_) {
        refused_ = false;  // no transaction was opened
        return;
    }
    if (!impl_->db) return;  // closing rolled the transaction back
    try {
        impl_->control(impl_->rollbackStatement, "ROLLBACK");
    } catch (const SQLite::Exception&) {
        // SQLite may already have rolled the transaction back on its own (for example on a full disk).
    }
    impl_->releaseWrite();
}

bool Database::beginStep() {
    std::lock_guard lock(impl_->mutex);
    if (refused_) {
        // No transaction to mark: a step of a refused write changes nothing either way.
        ++depth_;
        steps_.push_back({pending_.size(), storageFailed_});
        return rollbackOnly_;
    }
    try {
        // One name serves every level: SQLite releases and rolls back to the innermost one.
        impl_->control(impl_->stepStatement, "SAVEPOINT step");
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
    ++depth_;
    steps_.push_back({pending_.size(), storageFailed_});
    return rollbackOnly_;
}

void Database::endStep(bool doomedBefore) {
    // A failed write inside the step dooms the step, not the caller's transaction.
    if (rollbackOnly_ && !doomedBefore) throw DatabaseError("the step was rolled back: a write inside it failed");
    std::lock_guard lock(impl_->mutex);
    if (refused_) {
        --depth_;
        if (!steps_.empty()) steps_.pop_back();
        return;
    }
    try {
        impl_->control(impl_->releaseStatement, "RELEASE step");
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
    --depth_;
    if (!steps_.empty()) steps_.pop_back();
}

void Database::undoStep(bool doomedBefore) {
    --depth_;
    rollbackOnly_ = doomedBefore;
    const StepMark mark = steps_.empty() ? StepMark{pending_.size(), storageFailed_} : steps_.back();
    if (!steps_.empty()) steps_.pop_back();
    std::lock_guard lock(impl_->mutex);
    if (refused_) {
        // What a refused statement of the step lost was counted where it was refused.
        pending_.resize(std::min(pending_.size(), mark.pending));
        storageFailed_ = mark.storageFailedBefore;
        return;
    }
    if (!impl_->db) return;
    try {
        impl_->control(impl_->undoStatement, "ROLLBACK TO step");
        impl_->control(impl_->releaseStatement, "RELEASE step");
    } catch (const SQLite::Exception&) {
        // SQLite may have rolled the whole transaction back on its own: the caller's commit then
        // fails, and its rollback counts every row the transaction held.
        rollbackOnly_ = true;
        return;
    }
    // Only the step's rows are gone; the caller goes on with the rest of its transaction.
    if (storageFailed_ && !mark.storageFailedBefore) lose(mark.pending);
    pending_.resize(std::min(pending_.size(), mark.pending));
    storageFailed_ = mark.storageFailedBefore;
}

void Database::migrate() {
    const auto generation = SchemaRegistry::generation();
    SchemaRegistry::migrate(*this);
    migratedGeneration_ = generation;
}

std::string Database::quotedName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::optional<std::vector<std::string>> Database::referenceStatements(const std::string& table,
                                                                      const std::string& column) {
    // Read again whenever the schema changed, however it changed.
    const int64_t version = queryOne("PRAGMA schema_version")->integer(0);
    if (!impl_->references || impl_->referencesVersion != version) {
        std::vector<Impl::Reference> all;
        const auto rows = query(
            "SELECT m.name, r.id, r.seq, r.\"table\", r.\"from\", r.\"to\", r.on_delete"
            " FROM sqlite_master AS m, pragma_foreign_key_list(m.name) AS r WHERE m.type = 'table'"
            " ORDER BY m.name, r.id, r.seq");
        for (const auto& row : rows) {
            if (row.integer(2) > 0) {
                // A key of several columns: marked on its first column's entry.
                if (!all.empty()) all.back().composite = true;
                continue;
            }
            all.push_back({row.text(0), row.text(4), row.text(5), row.text(3), row.text(6), false});
        }
        std::lock_guard lock(impl_->mutex);
        impl_->references = std::move(all);
        impl_->referencesVersion = version;
    }
    const auto& all = *impl_->references;
    std::vector<std::string> statements;
    for (const auto& reference : all) {
        if (!sameName(reference.parent, table)) continue;
        // A key naming no column refers to the primary key, which may not be `column`.
        if (reference.composite || !sameName(reference.to, column)) return std::nullopt;
        const std::string where = " WHERE " + quotedName(reference.from) + " = ?";
        if (reference.onDelete == "SET NULL") {
            // A cleared column that is itself referred to has actions of its own to run (or to
            // refuse): a key naming no column may name it too.
            for (const auto& other : all)
                if (sameName(other.parent, reference.table) && (other.to.empty() || sameName(other.to, reference.from)))
                    return std::nullopt;
            statements.push_back("UPDATE " + quotedName(reference.table) + " SET " + quotedName(reference.from) +
                                 " = NULL" + where);
        } else if (reference.onDelete == "CASCADE") {
            // Rows that go must not be referred to in turn: their own actions would be missed.
            for (const auto& other : all)
                if (sameName(other.parent, reference.table)) return std::nullopt;
            statements.push_back("DELETE FROM " + quotedName(reference.table) + where);
        } else {
            return std::nullopt;
        }
    }
    return statements;
}

int Database::deleteWithReferences(const std::string& table, const std::string& column, const SqlValue& value) {
    const uint64_t lossesBefore = FailedWrites::onThisThread();
    auto attempt = [&]() -> int {
        const std::string remove = "DELETE FROM " + quotedName(table) + " WHERE " + quotedName(column) + " = ?";
        std::optional<std::vector<std::string>> byHand;
        // The switch takes effect only outside a transaction.
        if (depth_ == 0) byHand = referenceStatements(table, column);
        if (!byHand || byHand->empty()) return write([&] { return execute(remove, {value}); });

        // Not counted as rows stored: cleared links and removed entries are no rows a full disk loses.
        // Refused, any of these statements leaves the row of `table` stored: one removal not stored.
        const std::string* removed = intern(table);
        auto change = [&, removed](const std::string& sql, const std::vector<SqlValue>& params) {
            std::lock_guard lock(impl_->mutex);
            impl_->lastKind = nullptr;
            try {
                auto& statement = impl_->prepare(sql, params);
                ResetWhenDone done{statement};
                if (refused_) refuseIfHeld(impl_->lastChanges, removed, true);
                return statement.exec();
            } catch (const SQLite::Exception& e) {
                failed(e, removed, true);
            }
        };
        change("PRAGMA foreign_keys=OFF", {});
        struct KeysBackOn {
            std::function<int(const std::string&, const std::vector<SqlValue>&)> run;
            ~KeysBackOn() {
                try {
                    run("PRAGMA foreign_keys=ON", {});
                } catch (...) {
                    // Only a closed connection refuses it, and a connection opens with foreign keys on.
                }
            }
        } keysBackOn{change};
        return write([&] {
            for (const auto& sql : *byHand) change(sql, {value});
            return change(remove, {value});
        });
    };
    try {
        return attempt();
    } catch (const DatabaseError& e) {
        // Refused before any statement of it ran (its write could not even begin): the row stays
        // all the same, a removal not stored.
        if (FailedWrites::onThisThread() == lossesBefore && fileRefused(e.code()) && !opening_)
            FailedWrites::count(*intern(table), 1, impl_->path.string(), e.what(), FailedWrites::Change::removed);
        throw;
    }
}

}  // namespace tools
