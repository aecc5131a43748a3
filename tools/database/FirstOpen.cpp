#include "tools/database/FirstOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OpenFolder.h"
#include "tools/database/ColumnValue.h"
#include "tools/database/Database.h"

namespace tools {

namespace {

// Files opened once already in this process: only a first open checks a file and sets it aside.
struct OpenedFiles {
    std::mutex mutex;
    std::set<std::string> opened;
};

OpenedFiles& openedFiles() {
    static auto* files = new OpenedFiles();
    return *files;
}

struct CarryRule {
    std::optional<FirstOpen::Only> only;
    FirstOpen::Keep keep;
};

struct CarryRules {
    std::mutex mutex;
    std::map<std::string, CarryRule> byTable;
};

CarryRules& carryRules() {
    static auto* rules = new CarryRules();
    return *rules;
}

// What SQLite says of the file's content, and so the name it is set aside under; none for a
// file that is merely out of reach (busy, locked, full, not permitted): that one is kept.
const char* damageOf(int code) {
    switch (code & 0xff) {
        case SQLITE_CORRUPT:
            return "corrupt";
        case SQLITE_NOTADB:
            return "notadb";
        default:
            return nullptr;
    }
}

std::function<void(Database&)>& quickCheckHook() {
    static auto* hook = new std::function<void(Database&)>();
    return *hook;
}

// The database holds the user's trips and records: the file is made owner-only before SQLite
// opens it (its -wal and -shm files take the database file's mode), and files left more open by
// an older build are narrowed. Only before the process's first connection to the file: closing
// a descriptor of it drops every lock the process holds on it, SQLite's own included.
void makePrivate(const std::filesystem::path& path) {
    // Its folder reached without a link: SQLite itself would follow one.
    const auto folder = platform::OpenFolder::open(path.parent_path(), false);
    if (!folder.isOpen()) throw DatabaseError(folder.error());
    int fd = ::openat(folder.fd(), path.filename().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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

// Reads every page of every tree: any answer but one "ok" row, or an error while reading, is
// damage. A file busy elsewhere or memory running out says nothing of the file.
void quickCheck(Database& db) {
    std::vector<SqlRow> answers;
    try {
        if (const auto& hook = quickCheckHook()) hook(db);
        // The main file only: an unnamed check opens the temp database too, and every later
        // BEGIN and COMMIT of the connection would then run on both.
        answers = db.query("PRAGMA main.quick_check");
    } catch (const DatabaseError& e) {
        const int code = e.code() & 0xff;
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED || code == SQLITE_NOMEM) throw;
        throw DatabaseError(std::string("the quick check failed: ") + e.what(), false,
                            code == SQLITE_NOTADB ? SQLITE_NOTADB : SQLITE_CORRUPT);
    }
    if (answers.size() == 1 && answers[0].text(0) == "ok") return;
    std::string found = answers.empty() ? "no answer" : answers[0].text(0);
    if (answers.size() > 1) found += " (and " + std::to_string(answers.size() - 1) + " more)";
    throw DatabaseError("the quick check found " + found, false, SQLITE_CORRUPT);
}

bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

// Renames the file and its side files to `<file>.<why>-<stamp>` (side files keep their suffix
// after it, so SQLite opens the copy with its log); answers the new name. The side files go
// first: a log left behind would be replayed into the new file. The stamp is the machine's
// wall-clock time, not the run's clock: a replay must not name the file after its trace.
std::filesystem::path setAside(const std::filesystem::path& path, const std::string& why) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::filesystem::path target;
    for (int n = 0;; ++n) {
        target = path;
        target += "." + why + "-" + stamp + (n > 0 ? "-" + std::to_string(n) : "");
        bool free = true;
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat st{};
            if (::lstat((target.string() + suffix).c_str(), &st) == 0) free = false;
        }
        if (free) break;
    }
    for (const char* suffix : {"-wal", "-shm", ""}) {
        const std::filesystem::path from = path.string() + suffix;
        struct stat st{};
        if (::lstat(from.c_str(), &st) != 0 && errno == ENOENT) continue;
        if (!renameNoReplace(from, target.string() + suffix))
            throw DatabaseError("cannot set aside the damaged database " + from.string() + ": " + std::strerror(errno));
    }
    // The renames outlive a power cut.
    if (int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return target;
}

std::vector<std::string> columnNames(Database& db, const std::string& table) {
    std::vector<std::string> names;
    // The main file's table: a lookup in every schema would open the temp database too.
    for (const auto& row : db.query("SELECT name FROM pragma_table_info(?, 'main') ORDER BY cid", {table})) names.push_back(row.text(0));
    return names;
}

// The tables the migrations make (as they made them in `expected`) that the file lacks, or has without one of their columns: the
// quick check sees nothing wrong with a file whose table another program dropped, and every row
// later written to it would be lost.
std::vector<std::string> incompleteTables(Database& db, Database& expected, std::string& found) {
    std::vector<std::string> tables;
    for (const auto& row : expected.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name")) {
        const auto table = row.text(0);
        const auto have = columnNames(db, table);
        std::string lacking;
        if (have.empty()) {
            lacking = "table " + table;
        } else {
            for (const auto& column : columnNames(expected, table))
                if (std::find(have.begin(), have.end(), column) == have.end()) {
                    lacking = "column " + table + "." + column;
                    break;
                }
        }
        if (lacking.empty()) continue;
        if (found.empty()) found = "the file lacks the " + lacking;
        tables.push_back(table);
    }
    if (tables.size() > 1) found += " (and " + std::to_string(tables.size() - 1) + " more tables)";
    return tables;
}

// Parents before the tables that refer to them, so that a row's references can be checked as it
// goes in.
std::vector<std::string> carryOrder(Database& db, const std::vector<std::string>& tables) {
    std::map<std::string, std::vector<std::string>> parents;
    for (const auto& table : tables)
        for (const auto& row : db.query("SELECT \"table\" FROM pragma_foreign_key_list(?, 'main')", {table}))
            if (row.text(0) != table) parents[table].push_back(row.text(0));
    std::vector<std::string> order;
    std::set<std::string> placed, visiting;
    std::function<void(const std::string&)> place = [&](const std::string& table) {
        if (placed.count(table) || !visiting.insert(table).second) return;
        for (const auto& parent : parents[table])
            if (std::find(tables.begin(), tables.end(), parent) != tables.end()) place(parent);
        placed.insert(table);
        order.push_back(table);
    };
    for (const auto& table : tables) place(table);
    return order;
}

bool withoutRowid(const std::string& createSql) {
    std::string upper;
    for (char c : createSql) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper.erase(std::remove_if(upper.begin(), upper.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); }),
                upper.end());
    return upper.find(")WITHOUTROWID") != std::string::npos;
}

// Copies what can be read of the registered tables from the file set aside into `db`'s new file.
void carryOver(Database& db, const std::filesystem::path& aside, nlohmann::json& carried, nlohmann::json& unread) {
    std::map<std::string, CarryRule> rules;
    {
        auto& all = carryRules();
        std::lock_guard lock(all.mutex);
        rules = all.byTable;
    }
    std::vector<std::string> tables;
    for (const auto& [table, rule] : rules)
        if (db.queryOne("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table})) tables.push_back(table);
    if (tables.empty()) return;
    tables = carryOrder(db, tables);

    std::unique_ptr<SQLite::Database> source;
    std::map<std::string, std::string> schema;  // the set-aside file's tables and their CREATE text
    try {
        source = std::make_unique<SQLite::Database>(aside.string(), SQLite::OPEN_READONLY);
        SQLite::Statement read(*source, "SELECT name, sql FROM sqlite_master WHERE type = 'table'");
        while (read.executeStep()) schema[read.getColumn(0).getString()] = read.getColumn(1).getString();
    } catch (const std::exception&) {
        // Not even its list of tables can be read: none of them was read to its end.
        for (const auto& table : tables) unread.push_back(table);
        return;
    }
    for (const auto& table : tables) {
        const auto found = schema.find(table);
        if (found == schema.end()) continue;
        const auto& rule = rules.at(table);
        // Only columns both files have; the new file's defaults fill the rest.
        std::vector<std::string> columns;
        std::vector<std::string> keyColumns;
        bool readable = true;
        try {
            const auto target = columnNames(db, table);
            SQLite::Statement info(*source, "SELECT name, pk FROM pragma_table_info(?) ORDER BY pk, cid");
            info.bind(1, table);
            std::vector<std::pair<std::string, int>> sourceColumns;
            while (info.executeStep()) sourceColumns.emplace_back(info.getColumn(0).getString(), info.getColumn(1).getInt());
            for (const auto& name : target)
                if (std::any_of(sourceColumns.begin(), sourceColumns.end(), [&](const auto& c) { return c.first == name; }))
                    columns.push_back(name);
            for (const auto& [name, pk] : sourceColumns)
                if (pk > 0) keyColumns.push_back(name);
        } catch (const std::exception&) {
            readable = false;
        }
        if (!readable || columns.empty()) {
            unread.push_back(table);
            continue;
        }
        // Key order is the tree's own order: the row id, or the key of a table without one.
        std::string order;
        if (withoutRowid(found->second)) {
            for (const auto& key : keyColumns) order += (order.empty() ? "" : ", ") + Database::quotedName(key);
        } else {
            order = "rowid";
        }
        const std::string keyColumn = keyColumns.empty() ? std::string() : keyColumns.front();
        std::string select = "SELECT ", insert = "INSERT INTO " + Database::quotedName(table) + " (", marks;
        std::size_t keyAt = columns.size();
        for (std::size_t i = 0; i < columns.size(); ++i) {
            select += (i ? ", " : "") + Database::quotedName(columns[i]);
            insert += (i ? ", " : "") + Database::quotedName(columns[i]);
            marks += i ? ", ?" : "?";
            if (columns[i] == keyColumn) keyAt = i;
        }
        select += " FROM " + Database::quotedName(table);
        if (rule.only) {
            const auto column = Database::quotedName(rule.only->column);
            select += " WHERE " + column + " IS NOT NULL";
            if (rule.only->except) select += " AND " + column + " <> ?";
        }
        if (!order.empty()) select += " ORDER BY " + order;
        insert += ") VALUES (" + marks + ")";

        int64_t rows = 0;
        bool toItsEnd = true;
        try {
            db.write([&] {
                try {
                    SQLite::Statement read(*source, select);
                    if (rule.only && rule.only->except) read.bind(1, *rule.only->except);
                    while (read.executeStep()) {
                        std::vector<SqlValue> values;
                        values.reserve(columns.size());
                        for (int i = 0; i < static_cast<int>(columns.size()); ++i) values.push_back(columnValue(read.getColumn(i)));
                        if (rule.keep && keyAt < values.size() && !rule.keep(read.getColumn(static_cast<int>(keyAt)).getString()))
                            continue;
                        try {
                            db.execute(insert, values);
                            ++rows;
                        } catch (const DatabaseError& e) {
                            // A row naming a row left behind stays behind with it.
                            if ((e.code() & 0xff) != SQLITE_CONSTRAINT) throw;
                        }
                    }
                } catch (const SQLite::Exception&) {
                    toItsEnd = false;  // the rows read before the damage go
                }
            });
        } catch (const std::exception& e) {
            // The new file refused them (a full disk): counted as rows not stored.
            rows = 0;
            platform::Console::logger("Tools")->warn("{}", "Could not carry " + table + " over: " + e.what());
        }
        if (rows > 0) carried[table] = rows;
        if (!toItsEnd) unread.push_back(table);
    }
}

}  // namespace

void FirstOpen::carry(const std::string& table, std::optional<Only> only, Keep keep) {
    auto& all = carryRules();
    std::lock_guard lock(all.mutex);
    all.byTable[table] = CarryRule{std::move(only), std::move(keep)};
}

void FirstOpen::forget(const std::filesystem::path& path) {
    auto& files = openedFiles();
    std::lock_guard lock(files.mutex);
    files.opened.erase(std::filesystem::absolute(path).lexically_normal().string());
}

void FirstOpen::setQuickCheckHookForTests(std::function<void(Database&)> hook) { quickCheckHook() = std::move(hook); }

void FirstOpen::open(Database& db) {
    const auto& path = db.path();
    auto& files = openedFiles();
    const std::string key = std::filesystem::absolute(path).lexically_normal().string();
    // Held through the first open: another thread's first open waits and then finds the new file.
    std::unique_lock lock(files.mutex);
    if (files.opened.count(key) != 0) {
        lock.unlock();
        db.open(nullptr);
        return;
    }
    std::vector<std::string> incomplete;
    try {
        makePrivate(path);
        db.open(&quickCheck);
        // Once the migrations have run: an older file gains what it lacked, and is not damaged.
        std::string found;
        incomplete = incompleteTables(db, *Database::migratedInMemory(), found);
        if (!incomplete.empty()) throw DatabaseError(found, false, SQLITE_CORRUPT);
    } catch (const DatabaseError& error) {
        const char* why = damageOf(error.code());
        if (why == nullptr) throw;
        db.closeHandle();
        const auto aside = setAside(path, why);
        makePrivate(path);
        db.open(nullptr);
        nlohmann::json carried = nlohmann::json::object();
        nlohmann::json unread = nlohmann::json::array();
        carryOver(db, aside, carried, unread);
        // A table the file lacked could not be read at all: what it held that was still to send is lost.
        {
            std::lock_guard rulesLock(carryRules().mutex);
            for (const auto& table : incomplete)
                if (carryRules().byTable.count(table) != 0 && std::find(unread.begin(), unread.end(), table) == unread.end())
                    unread.push_back(table);
        }
        nlohmann::json info{{"file", path.string()},
                            {"aside", aside.string()},
                            {"damage", error.what()},
                            {"carried", std::move(carried)},
                            {"unread", std::move(unread)}};
        platform::NotificationCenter::defaultCenter().post(setAsideNotification, {}, std::move(info));
    }
    files.opened.insert(key);
}

}  // namespace tools
