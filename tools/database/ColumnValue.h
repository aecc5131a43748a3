#pragma once
// Inside Tools only: SQLiteCpp is linked privately, so no public header may include this one.
#include <SQLiteCpp/Column.h>
#include <sqlite3.h>

#include "tools/database/SqlValue.h"

namespace tools {

// A result column as the store's own value type, kept as SQLite typed it.
inline SqlValue columnValue(const SQLite::Column& column) {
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

}  // namespace tools
