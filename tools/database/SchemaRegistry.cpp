/*
 * Holds a process-wide list of numbered schema steps per library and brings a database file up to
 * it. add() and addStatements() fill the list under a mutex; migrate() works on a copy, compares
 * each library's highest step with the version stored in the file and runs the steps above it. The
 * stored versions live in schema_version, one row per library. Libraries have to register before
 * the migrate() call that should apply their steps, and a changed generation() tells a caller that
 * the list has moved on since.
 */
#include "tools/database/SchemaRegistry.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "tools/database/Database.h"

namespace tools {

namespace {

std::mutex registryMutex;
std::atomic<uint64_t> registryGeneration{1};

// Built at the first call, so a registration made while other static objects are still being
// initialized finds a constructed map. Callers hold registryMutex.
std::map<std::string, std::vector<Migration>>& registry() {
    static std::map<std::string, std::vector<Migration>> libraries;
    return libraries;
}

std::vector<int> versionsOf(const std::vector<Migration>& migrations) {
    std::vector<int> versions;
    for (const auto& m : migrations) versions.push_back(m.version);
    return versions;
}

void ensureVersionTable(Database& database) {
    database.execute(
        "CREATE TABLE IF NOT EXISTS schema_version ("
        "library TEXT PRIMARY KEY NOT NULL, version INTEGER NOT NULL)");
}

// A library without a row reads as 0, so each step numbered from 1 is due. The table must exist
// already; migrate() and version() see to that first.
int storedVersion(Database& database, const std::string& library) {
    auto row = database.queryOne("SELECT version FROM schema_version WHERE library = ?", {library});
    return row ? static_cast<int>(row->integer(0)) : 0;
}

// An empty list gives 0, so a library without steps never counts as behind.
int latest(const std::vector<Migration>& migrations) {
    int top = 0;
    for (const auto& m : migrations) top = std::max(top, m.version);
    return top;
}

}  // namespace

void SchemaRegistry::add(const std::string& library, std::vector<Migration> migrations) {
    // migrate() runs the steps in stored order, and the comparison below goes position by
    // position.
    std::sort(migrations.begin(), migrations.end(),
              [](const Migration& a, const Migration& b) { return a.version < b.version; });
    std::lock_guard lock(registryMutex);
    auto& slot = registry()[library];
    // Only the version numbers are compared, since the steps are functions. With 1, 2 stored,
    // another list of 1, 2 leaves the first steps in place, while 1, 2, 3 replaces the whole list
    // and raises the generation.
    if (!slot.empty() && versionsOf(slot) == versionsOf(migrations)) return;
    slot = std::move(migrations);
    ++registryGeneration;
}

void SchemaRegistry::addStatements(const std::string& library, const std::vector<std::vector<std::string>>& steps) {
    std::vector<Migration> migrations;
    int version = 0;
    for (const auto& statements : steps) {
        // The step keeps its own copy of the statements, because the caller's list may be gone
        // when migrate() runs it.
        migrations.push_back({++version, [statements](Database& database) {
                                  for (const auto& sql : statements) database.execute(sql);
                              }});
    }
    add(library, std::move(migrations));
}

void SchemaRegistry::migrate(Database& database) {
    std::map<std::string, std::vector<Migration>> libraries;
    {
        std::lock_guard lock(registryMutex);
        // Copied so that no step runs with the mutex held.
        libraries = registry();
    }
    const bool hasTable =
        database.queryOne("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'").has_value();
    // Only a file that lacks something takes the write lock: opening an up-to-date file writes nothing.
    bool behind = !hasTable;
    if (hasTable) {
        for (const auto& [library, migrations] : libraries)
            if (storedVersion(database, library) < latest(migrations)) behind = true;
    }
    if (!behind) return;
    // The table has to be there before storedVersion() reads from it in the loop below.
    database.write([&] { ensureVersionTable(database); });
    for (const auto& entry : libraries) {
        const std::string& library = entry.first;  // named, not bound: lambdas capture it under clang too
        const std::vector<Migration>& migrations = entry.second;
        database.write([&] {
            // Read again under the write lock: another connection may have migrated meanwhile.
            const int from = storedVersion(database, library);
            int reached = from;
            for (const auto& migration : migrations) {
                // With 1 stored and steps 1, 2, 3, step 1 is skipped, 2 and 3 run, and 3 is
                // stored. A step that throws leaves before the version is written.
                if (migration.version <= from) continue;
                try {
                    migration.apply(database);
                } catch (const std::exception& e) {
                    // SQLite's code goes along: the first open sets a damaged file aside by it.
                    const auto* inner = dynamic_cast<const DatabaseError*>(&e);
                    throw DatabaseError("Migration " + std::to_string(migration.version) + " of " + library +
                                            " failed: " + e.what(),
                                        false, inner != nullptr ? inner->code() : 0);
                }
                reached = migration.version;
            }
            if (reached != from)
                database.execute(
                    "INSERT INTO schema_version (library, version) VALUES (?, ?) "
                    "ON CONFLICT(library) DO UPDATE SET version = excluded.version",
                    {library, static_cast<int64_t>(reached)});
        });
    }
}

int SchemaRegistry::version(Database& database, const std::string& library) {
    if (!database.queryOne("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'")) return 0;
    return storedVersion(database, library);
}

uint64_t SchemaRegistry::generation() { return registryGeneration.load(); }

}  // namespace tools
