#pragma once
#include <string>

#include "tools/database/SqlValue.h"

namespace tools {

// A typed condition on debug-info rows: a column from the table's fixed list, a comparison and a
// value that reaches SQL only as a bound parameter. No caller text ever becomes query text.
class DebugInfoPredicate {
public:
    enum class Column { id, attempts, jsonData, nextAttempt, status, timeStamp, userId };
    enum class Comparison { equal, notEqual, less, lessOrEqual, greater, greaterOrEqual };

    DebugInfoPredicate(Column column, Comparison comparison, SqlValue value)
        : column_(column), comparison_(comparison), value_(std::move(value)) {}

    static DebugInfoPredicate equal(Column column, SqlValue value) {
        return DebugInfoPredicate(column, Comparison::equal, std::move(value));
    }

    // "<column> <operator> ?", both taken from fixed lists.
    std::string sql() const;
    const SqlValue& value() const { return value_; }

private:
    Column column_;
    Comparison comparison_;
    SqlValue value_;
};

}  // namespace tools
