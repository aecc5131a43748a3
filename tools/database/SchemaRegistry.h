#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tools {

class Database;

// One numbered schema step of a library. Steps run once per file, in rising order.
struct Migration {
    int version;
    std::function<void(Database&)> apply;
};

// The one owner of the schema of the shared database file. Each library registers its own
// numbered migrations and keeps its own row in the "schema_version" table; no library ever
// moves another's version, and opening a file a second time changes nothing.
class SchemaRegistry {
public:
    // Registers a library's migrations. Registering the same versions again changes nothing.
    static void add(const std::string& library, std::vector<Migration> migrations);
    // Shorthand: each statement list is one numbered step (1, 2, ...).
    static void addStatements(const std::string& library, const std::vector<std::vector<std::string>>& steps);

    // Runs, for every registered library, the steps above its stored version; each library's
    // steps and its new version are written in one write transaction.
    static void migrate(Database& database);
    // The version stored in the file for `library` (0 when it has none).
    static int version(Database& database, const std::string& library);
    // Rises whenever a registration changes what migrate() would do.
    static uint64_t generation();
};

}  // namespace tools
