#pragma once
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace bench {

// A new empty folder under /tmp for one run's database files.
inline std::filesystem::path freshDirectory() {
    char dir[] = "/tmp/corvane-bench-XXXXXX";
    if (!mkdtemp(dir)) throw std::runtime_error("no temporary directory");
    return dir;
}

// One statement on a raw SQLite connection; a failure stops the run.
inline void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : "sqlite error";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

}  // namespace bench
