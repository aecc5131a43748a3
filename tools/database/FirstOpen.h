#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tools {

class Database;

// The first open of a store file in this process. SQLite's quick check reads the whole file
// before anything else does, and the file must have every table and column the migrations make;
// a file it finds damaged, that lacks part of its schema, or that SQLite cannot read as a database,
// is set aside (renamed beside it with its side files, kept for diagnosis, its name stamped with
// the machine's wall-clock time) and a new one made, into which what can still be read of the rows
// the libraries name is carried over with their keys.
class FirstOpen {
public:
    // Posted on the opening thread once a file was set aside, with userInfo {"file", "aside",
    // "damage" (what SQLite said), "carried": {table: rows}, "unread": [tables not read to their end]}.
    static constexpr const char* setAsideNotification = "tools.database.setAside";
    // Whether the row with this key (its first key column, as text) goes; false leaves it behind.
    using Keep = std::function<bool(const std::string& key)>;

    // Which rows go: those whose `column` is not NULL and, when `except` is given, holds another
    // text than it (bound as a value, never written into the statement).
    struct Only {
        std::string column;
        std::optional<std::string> except;
    };

    // Rows of `table` carried over from a damaged file: those `only` lets through (every row
    // without it) that `keep` takes. Each table is read in key order, and what was read before a
    // failure is kept; a row whose reference names a row not carried is left behind (the new
    // file's foreign keys refuse it), so a list entry goes only when both its ends went. A second
    // call for a table replaces the first.
    static void carry(const std::string& table, std::optional<Only> only = std::nullopt, Keep keep = {});
    // The file at `path` was removed with every connection to it closed: its next open is a first
    // open again, which makes the new file private and checks it.
    static void forget(const std::filesystem::path& path);
    // Runs `hook` between a first open's pragmas and its quick check, as if the check met what
    // the hook throws; empty: none.
    static void setQuickCheckHookForTests(std::function<void(Database&)> hook);

private:
    friend class Database;
    // Opens `db`'s file for it: checked and set aside at its first open in this process, plainly
    // after. Throws DatabaseError when no file can be opened.
    static void open(Database& db);
};

}  // namespace tools
