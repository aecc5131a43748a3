/*
 * Carries records between objects and their tables for every stored type, using the type's class
 * description and the virtual column accessors. Saving collects the id and the columns into one
 * row, and loading reads them back in the same order. The look-ups are written once without
 * templates: they hand each row to a sink function, and the header's templates supply one that
 * builds the wanted type. Values given for a look-up or a change are checked against the column's
 * kind before the store is opened, and database errors end as a console line, a result value or
 * both.
 */
#include "tethering/model/DeviceRecord.h"

#include "platform/foundation/Console.h"
#include "tethering/model/RealmMigrations.h"
#include "tools/database/Database.h"
#include "tools/extensions/RandomId.h"

namespace tethering {

namespace {

// A caller's value as the bound value of a column of `kind`; none when its type does not fit.
std::optional<tools::SqlValue> bindable(DeviceRecord::Kind kind, const tools::SqlValue& value) {
    switch (kind) {
        case DeviceRecord::Kind::real:
            // A whole number is accepted for a real column, 5 becoming 5.0. The reverse is
            // refused: 5.0 does not fit an integer column.
            if (auto integer = std::get_if<int64_t>(&value)) return tools::SqlValue(static_cast<double>(*integer));
            if (std::holds_alternative<double>(value)) return value;
            break;
        case DeviceRecord::Kind::integer:
            if (std::holds_alternative<int64_t>(value)) return value;
            break;
        case DeviceRecord::Kind::text:
            if (std::holds_alternative<std::string>(value)) return value;
            break;
        case DeviceRecord::Kind::optionalText:
            // The only kind that accepts null; for the others a null is a wrong type.
            if (std::holds_alternative<std::string>(value) || std::holds_alternative<std::nullptr_t>(value))
                return value;
            break;
    }
    return std::nullopt;
}

}  // namespace

DeviceRecord::DeviceRecord() : id_(newId()) {}

const DeviceRecord::Class& DeviceRecord::recordClass() {
    // The empty table name marks a type that has no rows; saving, removing and changing check for
    // it and refuse.
    static const Class type{"DeviceRecord", "", {}};
    return type;
}

const DeviceRecord::Class& DeviceRecord::typeClass() const { return recordClass(); }

const DeviceRecord::Class& DeviceRecord::storedClass() const { return recordClass(); }

tools::SqlValue DeviceRecord::column(std::size_t) const { return nullptr; }

void DeviceRecord::setColumn(std::size_t, const tools::SqlValue&) {}

std::string DeviceRecord::newId() { return tools::RandomId::make(); }

// Can throw, so the operations here call it inside their try blocks.
tools::Database& DeviceRecord::openStore() {
    RealmMigrations::registerSchema();
    return tools::Database::current();
}

void DeviceRecord::console(const std::string& line) { platform::Console::logger("Tethering")->info("{}", line); }

void DeviceRecord::load(const tools::SqlRow& row) {
    id_ = row.text(0);
    const auto count = storedClass().columns.size();
    // Position 0 of the row is the id, so column i sits at i + 1: a sighting's start, index 3, is
    // read from position 4. If the row is shorter than the class, the remaining fields keep their
    // values.
    for (std::size_t i = 0; i < count && i + 1 < row.size(); ++i) setColumn(i, row.value(i + 1));
}

bool DeviceRecord::saveInDatabase() const {
    const auto& type = storedClass();
    if (type.table.empty()) return false;
    // The id goes first and the columns follow in class order, the layout that load expects.
    std::vector<tools::SqlValue> values{id_};
    for (std::size_t i = 0; i < type.columns.size(); ++i) values.push_back(column(i));
    try {
        type.insertRow(openStore(), values);
        return true;
    } catch (const std::exception& e) {
        console(std::string("ERROR EVENT ADD ") + e.what());
        return false;
    }
}

std::vector<std::string> DeviceRecord::propertyNames() const {
    std::vector<std::string> names;
    for (const auto& column : storedClass().columns) names.push_back(column.name);
    return names;
}

// The context is the caller's result slot, passed to the sink untouched. When there is no row or
// the store fails, the sink is not called and the slot stays empty.
void DeviceRecord::findRow(const Class& type, const std::string& id, RowSink sink, void* context) {
    try {
        if (auto row = type.findRow(openStore(), id)) sink(*row, context);
    } catch (const std::exception& e) {
        console(std::string("DatabaseError: ") + e.what());
    }
}

void DeviceRecord::findRowBy(const Class& type, const std::string& property, const tools::SqlValue& value,
                             RowSink sink, void* context) {
    std::optional<tools::SqlValue> bound;
    // The id is not among a class's columns, so it needs its own branch; otherwise a search by id
    // would be refused as an unknown field.
    if (property == primaryKey()) {
        bound = bindable(Kind::text, value);
    } else if (auto index = type.columnIndex(property)) {
        bound = bindable(type.columns[*index].kind, value);
    } else {
        console("No stored field " + property + " in " + type.name);
        return;
    }
    if (!bound) {
        console("Wrong value type for " + property + " in " + type.name);
        return;
    }
    try {
        // A null optional text finds the rows that have none.
        if (auto row = type.findRowBy(openStore(), property, *bound, tools::RecordTable::NullMatch::nullColumn))
            sink(*row, context);
    } catch (const std::exception& e) {
        console(e.what());
    }
}

// After a failure the caller keeps whatever rows the sink had already received.
void DeviceRecord::allRows(const Class& type, RowSink sink, void* context) {
    try {
        for (const auto& row : type.allRows(openStore())) sink(row, context);
    } catch (const std::exception& e) {
        console(e.what());
    }
}

int64_t DeviceRecord::countRows(const Class& type) {
    try {
        return type.countRows(openStore());
    } catch (const std::exception&) {
        // A negative count lets the caller tell a failure from an empty table, which gives 0.
        return -1;
    }
}

bool DeviceRecord::remove(const std::string& id, const Class& typeClass) {
    // A record's typeClass() ends here, because it gives the base type without a table. Pass the
    // subclass's recordClass() to delete its row.
    if (typeClass.table.empty()) return false;
    try {
        return typeClass.removeRow(openStore(), id);
    } catch (const std::exception& e) {
        console(e.what());
        return false;
    }
}

void DeviceRecord::setWhenTheObjectIsPersistent(const std::string& key, const tools::SqlValue& value,
                                                const Class& typeClass, const std::string& id) {
    // Only declared columns are found here, and the id is not one of them, so a row's key cannot
    // be changed this way.
    auto index = typeClass.columnIndex(key);
    if (!index || typeClass.table.empty()) {
        console("No stored field " + key + " in " + typeClass.name);
        return;
    }
    const auto& column = typeClass.columns[*index];
    auto bound = bindable(column.kind, value);
    if (!bound) {
        console("Wrong value type for " + key + " in " + typeClass.name);
        return;
    }
    try {
        // The column name comes from the class description and the value is the checked one, so a
        // whole number for a real column arrives as a double.
        typeClass.updateRow(openStore(), id, column.name, *bound);
    } catch (const std::exception& e) {
        console(e.what());
    }
}

}  // namespace tethering
