#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/database/SqlValue.h"

namespace tools {

// One result row, its columns in the order of the query. Readers convert the way SQLite
// does: NULL reads as 0 or the empty text, a number asked for as text gives its text.
class SqlRow {
public:
    explicit SqlRow(std::vector<SqlValue> values) : values_(std::move(values)) {}

    std::size_t size() const { return values_.size(); }
    bool isNull(std::size_t column) const;
    int64_t integer(std::size_t column) const;
    double real(std::size_t column) const;
    std::string text(std::size_t column) const;
    const SqlValue& value(std::size_t column) const { return values_.at(column); }

private:
    friend class Database;  // refills one row in place for each step of a visit
    std::vector<SqlValue> values_;
};

}  // namespace tools
