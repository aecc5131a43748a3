#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/database/RecordTable.h"

namespace tools {

// A stored record type as a record base sees it: its name, its table and its stored columns
// (the ones it declares itself, in declaration order; "id" is not among them), each with a kind
// from the base's own list. The row operations come from RecordTable and never look at a kind:
// a base checks a value against its column's kind before handing it over.
template <class Kind>
struct RecordClass : RecordTable {
    struct Column {
        std::string name;
        Kind kind;
    };

    RecordClass(std::string name, std::string table, std::vector<Column> columns = {})
        : RecordTable(std::move(name), std::move(table)), columns(std::move(columns)) {
        buildSql();
    }

    std::vector<Column> columns;

    // Builds the statement texts from the names above: a type that adds its columns after
    // construction calls it once they are in place.
    void buildSql() {
        std::vector<std::string> names;
        names.reserve(columns.size());
        for (const auto& column : columns) names.push_back(column.name);
        build(names);
    }
    std::optional<std::size_t> columnIndex(const std::string& name) const {
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].name == name) return i;
        return std::nullopt;
    }
};

}  // namespace tools
