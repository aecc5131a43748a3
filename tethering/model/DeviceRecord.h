#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "tools/database/RecordClass.h"
#include "tools/database/SqlRow.h"
#include "tools/database/SqlValue.h"

namespace tools {
class Database;
}

namespace tethering {

// Base of the tag side's stored records: a text key that is a fresh upper-case UUID, and
// class-level look-ups and changes on the shared database file. A record object is a copy of its
// row as read; every operation opens the calling thread's connection itself and reports failures
// on the console and in its result, never by throwing.
class DeviceRecord {
public:
    enum class Kind { real, integer, text, optionalText };
    // A stored record type: its name, its table and the fields it declares itself, in declaration
    // order (`id` is not among them). Column names only ever come from here.
    using Class = tools::RecordClass<Kind>;
    using Column = Class::Column;

    DeviceRecord();
    virtual ~DeviceRecord() = default;
    DeviceRecord(const DeviceRecord&) = default;
    DeviceRecord& operator=(const DeviceRecord&) = default;

    const std::string& id() const { return id_; }
    // DeviceRecord's own type, for every subclass as well; the stored type is storedClass().
    const Class& typeClass() const;
    static const Class& recordClass();
    static std::string primaryKey() { return "id"; }

    // Inserts this record as a new row; false (with an "ERROR EVENT ADD" line) when it failed.
    bool saveInDatabase() const;
    // Names of the stored fields the record's own class declares, `id` left out.
    std::vector<std::string> propertyNames() const;

    // The stored T with this key, or none.
    template <class T>
    static std::optional<T> find(const std::string& id);
    // The first stored T (store order) whose field `property` equals `value`. The field must be
    // one of T's own; the value is bound, never read as query text.
    template <class T>
    static std::optional<T> find_by(const std::string& property, const tools::SqlValue& value);
    // Every stored T; empty when the database cannot be opened.
    template <class T>
    static std::vector<T> all();
    // Number of stored T; -1 when the database cannot be opened.
    template <class T>
    static int64_t count();

    // Deletes the row of `typeClass` with this key; true when one was deleted.
    static bool remove(const std::string& id, const Class& typeClass);
    // Sets the field `key` of the stored row of `typeClass` with this key, in a write of its own.
    // No row: nothing happens. An unknown field or a value of the wrong type is refused with a line.
    static void setWhenTheObjectIsPersistent(const std::string& key, const tools::SqlValue& value,
                                             const Class& typeClass, const std::string& id);

    // A new random (version 4) UUID in upper-case canonical form.
    static std::string newId();

    // The stored fields of a subclass, as member pointers.
    template <class T>
    using Member = std::variant<double T::*, int64_t T::*, std::string T::*, std::optional<std::string> T::*>;
    template <class T>
    struct Field {
        const char* name;
        Member<T> member;
    };

protected:
    // The class whose table holds this record (the subclass's own).
    virtual const Class& storedClass() const;
    virtual tools::SqlValue column(std::size_t index) const;
    virtual void setColumn(std::size_t index, const tools::SqlValue& value);

    // The calling thread's connection with the tag side's tables registered; throws tools::DatabaseError.
    static tools::Database& openStore();
    static void console(const std::string& line);
    // Fills this object from a row read with storedClass().selectSql().
    void load(const tools::SqlRow& row);

    template <class T>
    static Class classOf(const char* name, const char* table, const std::vector<Field<T>>& fields);
    template <class T>
    static tools::SqlValue get(const T& object, const Member<T>& member);
    template <class T>
    static void set(T& object, const Member<T>& member, const tools::SqlValue& value);

private:
    using RowSink = void (*)(const tools::SqlRow& row, void* context);
    static void findRow(const Class& type, const std::string& id, RowSink sink, void* context);
    static void findRowBy(const Class& type, const std::string& property, const tools::SqlValue& value, RowSink sink,
                          void* context);
    static void allRows(const Class& type, RowSink sink, void* context);
    static int64_t countRows(const Class& type);
    template <class T>
    static void loadFound(const tools::SqlRow& row, void* context) {
        auto& slot = *static_cast<std::optional<T>*>(context);
        slot.emplace();
        slot->load(row);
    }

    std::string id_;
};

template <class T>
DeviceRecord::Class DeviceRecord::classOf(const char* name, const char* table, const std::vector<Field<T>>& fields) {
    Class made{name, table, {}};
    for (const auto& field : fields) made.columns.push_back({field.name, static_cast<Kind>(field.member.index())});
    made.buildSql();
    return made;
}

template <class T>
tools::SqlValue DeviceRecord::get(const T& object, const Member<T>& member) {
    return std::visit(
        [&](auto pointer) -> tools::SqlValue {
            const auto& field = object.*pointer;
            using F = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<F, std::optional<std::string>>)
                return field ? tools::SqlValue(*field) : tools::SqlValue(nullptr);
            else
                return field;
        },
        member);
}

template <class T>
void DeviceRecord::set(T& object, const Member<T>& member, const tools::SqlValue& value) {
    const tools::SqlRow row({value});
    std::visit(
        [&](auto pointer) {
            auto& field = object.*pointer;
            using F = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<F, double>)
                field = row.real(0);
            else if constexpr (std::is_same_v<F, int64_t>)
                field = row.integer(0);
            else if constexpr (std::is_same_v<F, std::string>)
                field = row.text(0);
            else
                field = row.isNull(0) ? std::nullopt : std::optional<std::string>(row.text(0));
        },
        member);
}

template <class T>
std::optional<T> DeviceRecord::find(const std::string& id) {
    std::optional<T> found;
    findRow(T::recordClass(), id, &loadFound<T>, &found);
    return found;
}

template <class T>
std::optional<T> DeviceRecord::find_by(const std::string& property, const tools::SqlValue& value) {
    std::optional<T> found;
    findRowBy(T::recordClass(), property, value, &loadFound<T>, &found);
    return found;
}

template <class T>
std::vector<T> DeviceRecord::all() {
    std::vector<T> records;
    allRows(
        T::recordClass(),
        [](const tools::SqlRow& row, void* context) { static_cast<std::vector<T>*>(context)->emplace_back().load(row); },
        &records);
    return records;
}

template <class T>
int64_t DeviceRecord::count() {
    return countRows(T::recordClass());
}

}  // namespace tethering
