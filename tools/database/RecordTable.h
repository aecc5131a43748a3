#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/database/SqlRow.h"
#include "tools/database/SqlValue.h"

namespace tools {

class Database;

// The table of one stored record type whose rows are keyed by a text "id", and the row
// operations on it. Every statement text is made here from the type's fixed names, never from a
// caller's text; values are only ever bound. An operation runs on the connection it is given and
// throws (DatabaseError when the store fails), so each record base reports in its own words.
class RecordTable {
public:
    // What a null value asked for by findRowBy() matches: nothing (plain equality, as SQL has
    // it), or the rows whose column is NULL.
    enum class NullMatch { nothing, nullColumn };

    // No table: the texts stay empty (a record base's own type, which is never stored).
    RecordTable(std::string name, std::string table);

    std::string name;
    std::string table;
    // Statement texts, built once by build(); the SELECT is qualified so a join with a list table
    // stays unambiguous.
    std::string select;      // "SELECT "table"."id", ... FROM "table""
    std::string selectById;  // the same WHERE "id" = ?
    std::string insert;      // "id" and every column
    std::string upsert;      // the same, or an update of the stored row with that id
    const std::string& selectSql() const { return select; }

    // The row with this id, read with `select`.
    std::optional<SqlRow> findRow(Database& db, const std::string& id) const;
    // The first row in store order whose `column` ("id" or one of the columns) equals `value`.
    // Any other name is refused with std::invalid_argument.
    std::optional<SqlRow> findRowBy(Database& db, const std::string& column, const SqlValue& value,
                                    NullMatch nulls) const;
    // Every row in store order.
    std::vector<SqlRow> allRows(Database& db) const;
    int64_t countRows(Database& db) const;
    // Inserts "id" and the column values, in the order of `insert`, in a write of its own.
    void insertRow(Database& db, const std::vector<SqlValue>& values) const;
    // Deletes the row with this id in a write of its own; false when there is none.
    bool removeRow(Database& db, const std::string& id) const;
    // Sets `column` of the row with this id in a write of its own; false when there is no such
    // row. A name that is not one of the columns is refused with std::invalid_argument.
    bool updateRow(Database& db, const std::string& id, const std::string& column, const SqlValue& value) const;

protected:
    // Builds the statement texts from the table and these column names, in declaration order.
    void build(const std::vector<std::string>& columns);

private:
    // The name as it is written in a statement, after it was checked against the fixed names.
    const std::string& checkedColumn(const std::string& column, bool idAllowed) const;

    std::vector<std::string> columns_;
};

}  // namespace tools
