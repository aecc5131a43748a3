#include "tethering/model/DeviceRecord.h"

#include "platform/foundation/Console.h"
#include "tethering/model/RealmMigrations.h"
#include "tools/database/Database.h"
#include "tools/extensions/RandomId.h"

namespace tethering {

namespace {

std::string sqlName(const std::string& identifier) { return "\"" + identifier + "\""; }

// A caller's value as the bound value of a column of `kind`; none when its type does not fit.
std::optional<tools::SqlValue> bindable(DeviceRecord::Kind kind, const tools::SqlValue& value) {
    switch (kind) {
        case DeviceRecord::Kind::real:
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
            if (std::holds_alternative<std::string>(value) || std::holds_alternative<std::nullptr_t>(value))
                return value;
            break;
    }
    return std::nullopt;
}

}  // namespace

std::string DeviceRecord::Class::selectSql() const {
    std::string sql = "SELECT \"id\"";
    for (const auto& column : columns) sql += ", " + sqlName(column.name);
    return sql + " FROM " + sqlName(table);
}

std::optional<std::size_t> DeviceRecord::Class::columnIndex(const std::string& name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name) return i;
    return std::nullopt;
}

DeviceRecord::DeviceRecord() : id_(newId()) {}

const DeviceRecord::Class& DeviceRecord::recordClass() {
    static const Class type{"DeviceRecord", "", {}};
    return type;
}

const DeviceRecord::Class& DeviceRecord::typeClass() const { return recordClass(); }

const DeviceRecord::Class& DeviceRecord::storedClass() const { return recordClass(); }

tools::SqlValue DeviceRecord::column(std::size_t) const { return nullptr; }

void DeviceRecord::setColumn(std::size_t, const tools::SqlValue&) {}

std::string DeviceRecord::newId() { return tools::RandomId::make(); }

tools::Database& DeviceRecord::openStore() {
    RealmMigrations::registerSchema();
    return tools::Database::current();
}

void DeviceRecord::console(const std::string& line) { platform::Console::logger("Tethering")->info("{}", line); }

void DeviceRecord::load(const tools::SqlRow& row) {
    id_ = row.text(0);
    const auto count = storedClass().columns.size();
    for (std::size_t i = 0; i < count && i + 1 < row.size(); ++i) setColumn(i, row.value(i + 1));
}

bool DeviceRecord::saveInDatabase() const {
    const auto& type = storedClass();
    if (type.table.empty()) return false;
    std::string names = "\"id\"";
    std::string marks = "?";
    std::vector<tools::SqlValue> values{id_};
    for (std::size_t i = 0; i < type.columns.size(); ++i) {
        names += ", " + sqlName(type.columns[i].name);
        marks += ", ?";
        values.push_back(column(i));
    }
    try {
        auto& db = openStore();
        db.write([&] { db.execute("INSERT INTO " + sqlName(type.table) + " (" + names + ") VALUES (" + marks + ")", values); });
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

void DeviceRecord::findRow(const Class& type, const std::string& id, RowSink sink, void* context) {
    try {
        auto& db = openStore();
        if (auto row = db.queryOne(type.selectSql() + " WHERE \"id\" = ?", {id})) sink(*row, context);
    } catch (const std::exception& e) {
        console(std::string("DatabaseError: ") + e.what());
    }
}

void DeviceRecord::findRowBy(const Class& type, const std::string& property, const tools::SqlValue& value,
                             RowSink sink, void* context) {
    std::optional<tools::SqlValue> bound;
    std::string name;
    if (property == primaryKey()) {
        bound = bindable(Kind::text, value);
        name = primaryKey();
    } else if (auto index = type.columnIndex(property)) {
        bound = bindable(type.columns[*index].kind, value);
        name = type.columns[*index].name;
    } else {
        console("No stored field " + property + " in " + type.name);
        return;
    }
    if (!bound) {
        console("Wrong value type for " + property + " in " + type.name);
        return;
    }
    try {
        auto& db = openStore();
        // A null optional text matches by IS, every other value by equality.
        const char* match = std::holds_alternative<std::nullptr_t>(*bound) ? " IS ?" : " = ?";
        if (auto row = db.queryOne(type.selectSql() + " WHERE " + sqlName(name) + match + " ORDER BY rowid LIMIT 1",
                                   {*bound}))
            sink(*row, context);
    } catch (const std::exception& e) {
        console(e.what());
    }
}

void DeviceRecord::allRows(const Class& type, RowSink sink, void* context) {
    try {
        auto& db = openStore();
        for (const auto& row : db.query(type.selectSql() + " ORDER BY rowid")) sink(row, context);
    } catch (const std::exception& e) {
        console(e.what());
    }
}

int64_t DeviceRecord::countRows(const Class& type) {
    try {
        auto& db = openStore();
        auto row = db.queryOne("SELECT COUNT(*) FROM " + sqlName(type.table));
        return row ? row->integer(0) : 0;
    } catch (const std::exception&) {
        return -1;
    }
}

bool DeviceRecord::remove(const std::string& id, const Class& typeClass) {
    if (typeClass.table.empty()) return false;
    try {
        auto& db = openStore();
        if (!db.queryOne("SELECT 1 FROM " + sqlName(typeClass.table) + " WHERE \"id\" = ?", {id})) return false;
        db.write([&] { db.execute("DELETE FROM " + sqlName(typeClass.table) + " WHERE \"id\" = ?", {id}); });
        return true;
    } catch (const std::exception& e) {
        console(e.what());
        return false;
    }
}

void DeviceRecord::setWhenTheObjectIsPersistent(const std::string& key, const tools::SqlValue& value,
                                                const Class& typeClass, const std::string& id) {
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
        auto& db = openStore();
        if (!db.queryOne("SELECT 1 FROM " + sqlName(typeClass.table) + " WHERE \"id\" = ?", {id})) return;
        db.write([&] {
            db.execute("UPDATE " + sqlName(typeClass.table) + " SET " + sqlName(column.name) + " = ? WHERE \"id\" = ?",
                       {*bound, id});
        });
    } catch (const std::exception& e) {
        console(e.what());
    }
}

}  // namespace tethering
