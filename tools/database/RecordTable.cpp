/*
 * Builds a table's SQL texts from its name and columns, then runs single-row and whole-table
 * operations with them. build() has to run first: the finds, allRows and insertRow use the texts
 * it stores, and the column check uses its list. Identifiers are quoted before they enter a
 * statement, and a column named by a caller must also be a known one; values are bound.
 */
#include "tools/database/RecordTable.h"

#include <stdexcept>

#include "tools/database/Database.h"

namespace tools {

namespace {

const std::string idColumn = "id";

std::string sqlName(const std::string& identifier) { return Database::quotedName(identifier); }

}  // namespace

RecordTable::RecordTable(std::string name, std::string table) : name(std::move(name)), table(std::move(table)) {}

void RecordTable::build(const std::vector<std::string>& columns) {
    columns_ = columns;
    // Without a table name the column list is still kept, but no statement is made.
    if (table.empty()) return;
    const std::string prefix = sqlName(table) + ".";
    // The id comes first, so column i of the list is at index i + 1 of a row read with this text.
    select = "SELECT " + prefix + sqlName(idColumn);
    for (const auto& column : columns) select += ", " + prefix + sqlName(column);
    select += " FROM " + sqlName(table);
    selectById = select + " WHERE " + sqlName(idColumn) + " = ?";

    std::string names = sqlName(idColumn);
    std::string marks = "?";
    std::string updates;
    for (const auto& column : columns) {
        names += ", " + sqlName(column);
        marks += ", ?";
        updates += (updates.empty() ? "" : ", ") + sqlName(column) + " = excluded." + sqlName(column);
    }
    insert = "INSERT INTO " + sqlName(table) + " (" + names + ") VALUES (" + marks + ")";
    // "excluded" is SQLite's name for the row the insert tried to add. With no columns besides the
    // id there is nothing to set, so the upsert stays a plain insert. The conflict clause needs a
    // primary key or unique index on the id.
    upsert = updates.empty() ? insert : insert + " ON CONFLICT(" + sqlName(idColumn) + ") DO UPDATE SET " + updates;
}

// Returns a reference to the stored name, not to the argument; it holds until build() replaces the
// list.
const std::string& RecordTable::checkedColumn(const std::string& column, bool idAllowed) const {
    if (idAllowed && column == idColumn) return idColumn;
    for (const auto& known : columns_)
        if (known == column) return known;
    throw std::invalid_argument("No stored column " + column + " in " + name);
}

std::optional<SqlRow> RecordTable::findRow(Database& db, const std::string& id) const {
    return db.queryOne(selectById, {id});
}

std::optional<SqlRow> RecordTable::findRowBy(Database& db, const std::string& column, const SqlValue& value,
                                             NullMatch nulls) const {
    const std::string& name = checkedColumn(column, true);
    // In SQL "= NULL" is never true, so a null value matches no row unless the caller asks for
    // nullColumn, which switches to IS. Among several matches the lowest rowid wins, so the table
    // must have one.
    const bool isNull = nulls == NullMatch::nullColumn && std::holds_alternative<std::nullptr_t>(value);
    return db.queryOne(select + " WHERE " + sqlName(name) + (isNull ? " IS ?" : " = ?") + " ORDER BY rowid LIMIT 1",
                       {value});
}

std::vector<SqlRow> RecordTable::allRows(Database& db) const { return db.query(select + " ORDER BY rowid"); }

int64_t RecordTable::countRows(Database& db) const {
    auto row = db.queryOne("SELECT COUNT(*) FROM " + sqlName(table));
    return row ? row->integer(0) : 0;
}

// `values` holds the id first and then one value per column, in the order given to build().
void RecordTable::insertRow(Database& db, const std::vector<SqlValue>& values) const {
    db.write([&] { db.execute(insert, values); });
}

bool RecordTable::removeRow(Database& db, const std::string& id) const {
    const std::string where = " WHERE " + sqlName(idColumn) + " = ?";
    // The answer comes from this lookup, so a missing id returns false without a delete being run.
    if (!db.queryOne("SELECT 1 FROM " + sqlName(table) + where, {id})) return false;
    db.deleteWithReferences(table, idColumn, id);
    return true;
}

bool RecordTable::updateRow(Database& db, const std::string& id, const std::string& column,
                            const SqlValue& value) const {
    // The id is not allowed here, unlike in findRowBy, and an unknown column throws before the
    // database is touched.
    const std::string& name = checkedColumn(column, false);
    const std::string where = " WHERE " + sqlName(idColumn) + " = ?";
    if (!db.queryOne("SELECT 1 FROM " + sqlName(table) + where, {id})) return false;
    // The values follow the order of the marks: the new value for SET, then the id for WHERE.
    db.write([&] { db.execute("UPDATE " + sqlName(table) + " SET " + sqlName(name) + " = ?" + where, {value, id}); });
    return true;
}

}  // namespace tools
