#include "tools/database/Database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <mutex>
#include <set>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "platform/foundation/DataDirectory.h"
#include "platform/testing/TestEnvironment.h"
#include "tools/database/SchemaRegistry.h"

namespace tools {

namespace {

// Resets a statement when a use of it ends, also by a throw: a statement left stepping keeps
// its read snapshot and blocks checkpoints.
struct ResetWhenDone {
    SQLite::Statement& statement;
    ~ResetWhenDone() { statement.tryReset(); }
};

}  // namespace

struct Database::Impl {
    // The statement cache is looked up for every row written, by SQL texts of a few hundred bytes
    // that differ mostly in their length and table name: hashing the length and a few sampled words
    // costs a fraction of hashing the whole text. Equal texts still need the full comparison.
    struct SqlTextHash {
        std::size_t operator()(const std::string& sql) const noexcept {
            std::size_t hash = sql.size() * 0x9E3779B97F4A7C15ull;
            const std::size_t n = sql.size();
            auto mix = [&](std::size_t at) {
                uint64_t word = 0;
                std::memcpy(&word, sql.data() + at, std::min<std::size_t>(8, n - at));
                hash = (hash ^ word) * 0x100000001B3ull;
                hash ^= hash >> 29;
            };
            if (n == 0) return hash;
            for (std::size_t at : {std::size_t{0}, n / 4, n / 2, 3 * n / 4, n > 8 ? n - 8 : 0})
                mix(std::min(at, n - 1));
            return hash;
        }
    };

    // Guards db and statements: closeAll() may close this connection from another thread.
    std::mutex mutex;
    std::filesystem::path path;
    std::unique_ptr<SQLite::Database> db;
    // Prepared statements by their text; values are bound afresh at every use. Every statement
    // is reset when a use ends, so the next use starts at once.
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>, SqlTextHash> statements;
    // Transaction control runs for every write: prepared once per connection, not parsed per call.
    std::unique_ptr<SQLite::Statement> beginStatement, commitStatement, rollbackStatement;
    std::unique_ptr<SQLite::Statement> stepStatement, releaseStatement, undoStatement;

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
    }

    // Runs a transaction statement; call with `mutex` held.
    void control(std::unique_ptr<SQLite::Statement>& slot, const char* sql) {
        if (!slot) slot = std::make_unique<SQLite::Statement>(open(), sql);
        ResetWhenDone done{*slot};
        slot->exec();
    }

    // The prepared statement for `sql`; reset it when its use ends (ResetWhenDone).
    SQLite::Statement& statement(const std::string& sql) {
        auto& slot = statements[sql];
        if (!slot) slot = std::make_unique<SQLite::Statement>(open(), sql);
        return *slot;
    }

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
std::atomic<uint64_t> connectionSerials{0};

[[noreturn]] void rethrow(const std::exception& e) { throw DatabaseError(e.what()); }

[[noreturn]] void rethrow(const SQLite::Exception& e) {
    throw DatabaseError(e.what(), e.getExtendedErrorCode() == SQLITE_CONSTRAINT_PRIMARYKEY);
}

// The database holds the user's trips and records: the file is made owner-only before SQLite
// opens it (its -wal and -shm files take the database file's mode), and files left more open by
// an older build are narrowed.
void makePrivate(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw DatabaseError("cannot open " + path.string() + ": " + std::strerror(errno));
    const bool narrowed = ::fchmod(fd, 0600) == 0;
    const int error = errno;
    ::close(fd);
    if (!narrowed) throw DatabaseError("cannot make " + path.string() + " private: " + std::strerror(error));
    for (const char* suffix : {"-wal", "-shm"}) {
        auto companion = path;
        companion += suffix;
        if (::chmod(companion.c_str(), 0600) != 0 && errno != ENOENT)
            throw DatabaseError("cannot make " + companion.string() + " private: " + std::strerror(errno));
    }
}

SqlValue columnValue(const SQLite::Column& column) {
    switch (column.getType()) {
        case SQLITE_INTEGER:
            return static_cast<int64_t>(column.getInt64());
        case SQLITE_FLOAT:
            return column.getDouble();
        case SQLITE_NULL:
            return nullptr;
        default:
            return column.getString();
    }
}

struct ThreadConnection {
    uint64_t generation = 0;
    uint64_t directory = 0;  // the data directory's generation when opened
    std::shared_ptr<Database> database;
};

const bool databaseResetRegistered = [] {
    platform::SingletonResets::add("tools.Database", [] { Database::resetConnections(); });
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

Database::Database(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()), serial_(++connectionSerials) {
    impl_->path = path;
    makePrivate(path);
    try {
        // No mutex of SQLite's own per connection: every use of it and of its statements is under
        // Impl's mutex already, and SQLite would take its own at every bind and step.
        impl_->db = std::make_unique<SQLite::Database>(path.string(),
                                                       SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLite::OPEN_NOMUTEX);
        impl_->db->setBusyTimeout(busyTimeoutMillis);
        // Reads the file header: a file that is no database fails here, not at the first query.
        impl_->db->exec("PRAGMA journal_mode=WAL");
        // A commit survives the process being killed; a power cut may lose the last commits but
        // never corrupts the file, and a commit costs no flush of the log.
        impl_->db->exec("PRAGMA synchronous=NORMAL");
        impl_->db->exec("PRAGMA foreign_keys=ON");
    } catch (const std::exception& e) {
        rethrow(e);
    }
    {
        auto& all = registry();
        std::lock_guard lock(all.mutex);
        all.open.insert(impl_.get());
    }
    try {
        migrate();
    } catch (...) {
        auto& all = registry();
        std::lock_guard lock(all.mutex);
        all.open.erase(impl_.get());
        throw;
    }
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

void Database::closeAll() {
    ++connectionGeneration;
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    for (auto* connection : all.open) connection->close();
}

const std::filesystem::path& Database::path() const { return impl_->path; }

int Database::execute(const std::string& sql, const std::vector<SqlValue>& params) {
    std::lock_guard lock(impl_->mutex);
    try {
        auto& statement = impl_->prepare(sql, params);
        ResetWhenDone done{statement};
        return statement.exec();
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

int Database::executeBound(const std::string& sql, void (*bind)(SqlBinder&, void*), void* step) {
    std::lock_guard lock(impl_->mutex);
    try {
        auto& statement = impl_->prepareBound(sql, bind, step);
        ResetWhenDone done{statement};
        return statement.exec();
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
}

std::vector<SqlRow> Database::query(const std::string& sql, const std::vector<SqlValue>& params) {
    std::lock_guard lock(impl_->mutex);
    try {
        auto& statement = impl_->prepare(sql, params);
        ResetWhenDone done{statement};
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
        rethrow(e);
    }
}

void Database::forEachRow(const std::string& sql, const std::vector<SqlValue>& params,
                          bool (*visit)(const SqlRow&, void*), void* step) {
    std::lock_guard lock(impl_->mutex);
    try {
        auto& statement = impl_->prepare(sql, params);
        ResetWhenDone done{statement};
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
        rethrow(e);
    }
}

std::optional<SqlRow> Database::queryOne(const std::string& sql, const std::vector<SqlValue>& params) {
    std::lock_guard lock(impl_->mutex);
    try {
        auto& statement = impl_->prepare(sql, params);
        ResetWhenDone done{statement};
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
    try {
        // IMMEDIATE takes the write lock at once, so two writers never both read before writing.
        impl_->control(impl_->beginStatement, "BEGIN IMMEDIATE");
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
    depth_ = 1;
    rollbackOnly_ = false;
}

void Database::commit() {
    if (depth_ > 1) {
        --depth_;
        return;
    }
    // The caller's handler rolls back on every throw below.
    if (rollbackOnly_) throw DatabaseError("the transaction was rolled back: a write inside it failed");
    std::lock_guard lock(impl_->mutex);
    try {
        impl_->control(impl_->commitStatement, "COMMIT");
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
    depth_ = 0;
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
    if (!impl_->db) return;  // closing rolled the transaction back
    try {
        impl_->control(impl_->rollbackStatement, "ROLLBACK");
    } catch (const SQLite::Exception&) {
        // SQLite may already have rolled the transaction back on its own (for example on a full disk).
    }
}

bool Database::beginStep() {
    std::lock_guard lock(impl_->mutex);
    try {
        // One name serves every level: SQLite releases and rolls back to the innermost one.
        impl_->control(impl_->stepStatement, "SAVEPOINT step");
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
    ++depth_;
    return rollbackOnly_;
}

void Database::endStep(bool doomedBefore) {
    // A failed write inside the step dooms the step, not the caller's transaction.
    if (rollbackOnly_ && !doomedBefore) throw DatabaseError("the step was rolled back: a write inside it failed");
    std::lock_guard lock(impl_->mutex);
    try {
        impl_->control(impl_->releaseStatement, "RELEASE step");
    } catch (const SQLite::Exception& e) {
        rethrow(e);
    }
    --depth_;
}

void Database::undoStep(bool doomedBefore) {
    --depth_;
    rollbackOnly_ = doomedBefore;
    std::lock_guard lock(impl_->mutex);
    if (!impl_->db) return;
    try {
        impl_->control(impl_->undoStatement, "ROLLBACK TO step");
        impl_->control(impl_->releaseStatement, "RELEASE step");
    } catch (const SQLite::Exception&) {
        // SQLite may have rolled the whole transaction back on its own: the caller's commit then fails.
        rollbackOnly_ = true;
    }
}

void Database::migrate() {
    const auto generation = SchemaRegistry::generation();
    SchemaRegistry::migrate(*this);
    migratedGeneration_ = generation;
}

}  // namespace tools
