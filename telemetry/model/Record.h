#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/foundation/Date.h"
#include "tools/database/RecordClass.h"
#include "tools/database/SqlBinder.h"
#include "tools/database/SqlRow.h"
#include "tools/database/SqlValue.h"

namespace tools {
class Database;
}

namespace telemetry {

// Base of the stored records of the trip store (trips, events, raw rows): a text primary key
// that is a fresh upper-case UUID, class-level look-ups and changes, and the compressed text
// form of the trip upload. A record object is a copy of its row as read; every operation opens
// the calling thread's connection itself, and no failure is thrown to the caller.
class Record {
public:
    // How a stored property is kept in its column.
    enum class Kind { real, integer, boolean, text, optionalText, date };
    // A record class as the store sees it: its name, its table and its stored properties (the
    // ones it declares itself, in declaration order; `id` is not among them), with the statement
    // texts built once from those names (a class that adds its columns after construction calls
    // buildSql() once they are in place).
    using Class = tools::RecordClass<Kind>;
    using Column = Class::Column;

    Record();
    // Values by property name; an "id" among them replaces the new one. Names that are no stored
    // property and values of the wrong type are left out.
    explicit Record(const nlohmann::json& values);
    virtual ~Record() = default;
    Record(const Record&) = default;
    Record& operator=(const Record&) = default;

    const std::string& id() const { return id_; }
    // The record's class; Record answers its own, which has no table.
    virtual const Class& typeClass() const;
    static std::string primaryKey() { return "id"; }

    // Inserts this record (a plain insert: an id that is already stored is a failure, logged).
    virtual void saveInDatabase();
    // Pretty-printed JSON text of `value`; none when it has no JSON form.
    virtual std::optional<std::string> toJson(const nlohmann::json& value) const;
    // Base64 of the gzip-compressed JSON text of `value`; none when it cannot be encoded.
    virtual std::optional<std::string> encodeObject(const nlohmann::json& value) const;
    // Names of the stored properties the record's own class declares.
    virtual std::vector<std::string> propertyNames() const;

    // The stored T with this id, or none.
    template <class T>
    static std::optional<T> find(const std::string& id);
    // The first stored T (in store order) whose property `property` equals `value`, or none. The
    // property must be one of T's stored properties; no query text is taken from the caller.
    template <class T>
    static std::optional<T> find_by(const std::string& property, const nlohmann::json& value);
    // Every stored T in store order; empty when the store cannot be opened.
    template <class T>
    static std::vector<T> all();
    // Number of stored T; -1 when the store cannot be opened.
    template <class T>
    static int64_t count();

    // Deletes the stored record of `typeClass` with this id. Records it links or lists stay
    // stored (a removed trip's events and raw rows keep existing, unlinked).
    static bool remove(const std::string& id, const Class& typeClass);
    // Whether a record of `typeClass` with this id is stored; none when the store cannot be read.
    static std::optional<bool> exists(const std::string& id, const Class& typeClass);
    // Sets the stored property `key` of the record of `typeClass` with this id to `value` (a
    // number, boolean or text; null for an optional text). Unknown keys and values of the wrong
    // type change nothing and are logged.
    static void setWhenTheObjectIsPersistent(const std::string& key, const nlohmann::json& value,
                                             const Class& typeClass, const std::string& id);

    // A new random (version 4) UUID in upper-case canonical form.
    static std::string newId();

    // Stored property as a member of T; the column kind follows from the member's type.
    template <class T>
    using Member = std::variant<double T::*, int64_t T::*, bool T::*, std::string T::*, std::optional<std::string> T::*,
                                platform::Date T::*>;

protected:
    // Column values of the record's own class, by index into typeClass().columns.
    virtual tools::SqlValue column(std::size_t index) const;
    virtual void setColumn(std::size_t index, const tools::SqlValue& value);

    // Fills this object from a row read with typeClass().selectSql().
    void load(const tools::SqlRow& row);
    static void loadRecord(Record& record, const tools::SqlRow& row) { record.load(row); }
    // Applies a value set by property name (the value-set initialisers of the subclasses).
    void assign(const nlohmann::json& values);
    // Logs through the recording service's debug sink, when one is installed.
    static void log(const std::string& message, const std::string& functionName);
    // The calling thread's connection, with the store's tables in place; throws tools::DatabaseError.
    static tools::Database& openStore();
    // "id" and the column values, in the order of insertSql().
    std::vector<tools::SqlValue> rowValues() const;
    // The same values bound in place, as the parameters of insertSql().
    void bindRow(tools::SqlBinder& binder) const;
    // Column `index` as parameter `parameter`; the base binds column(index), a class with a member
    // table binds the field itself (bind below), so a text is not copied.
    virtual void bindColumn(std::size_t index, tools::SqlBinder& binder, int parameter) const;
    // Insert of this record's row; `orUpdate` makes it an add-or-update by primary key.
    const std::string& insertSql(bool orUpdate) const;
    // The add-or-update of this record's row, bound from its fields: a plain insert first, as the
    // row of a new record is new and the insert costs a good deal less; the add-or-update runs
    // only when the key is taken. Throws tools::DatabaseError.
    void addOrUpdateRow(tools::Database& db) const;

    template <class T>
    static tools::SqlValue get(const T& object, const Member<T>& member);
    template <class T>
    static void set(T& object, const Member<T>& member, const tools::SqlValue& value);
    // The field as get() gives it, bound in place.
    template <class T>
    static void bind(const T& object, const Member<T>& member, tools::SqlBinder& binder, int parameter);
    template <class T>
    static Kind kindOf(const Member<T>& member) {
        return static_cast<Kind>(member.index());
    }

private:
    // Non-template halves of the class operations; each answers false when the store failed.
    using RowSink = void (*)(const tools::SqlRow& row, void* context);
    static bool findRow(const Class& type, const std::string& id, RowSink sink, void* context);
    static bool findRowBy(const Class& type, const std::string& property, const nlohmann::json& value, RowSink sink,
                          void* context);
    static bool allRows(const Class& type, RowSink sink, void* context);
    static int64_t countRows(const Class& type);
    // The sink of the single-record lookups: loads the row into the std::optional<T> at `context`.
    template <class T>
    static void loadFound(const tools::SqlRow& row, void* context) {
        auto& slot = *static_cast<std::optional<T>*>(context);
        slot.emplace();
        slot->load(row);
    }

    std::string id_;
};

template <class T>
tools::SqlValue Record::get(const T& object, const Member<T>& member) {
    return std::visit(
        [&](auto pointer) -> tools::SqlValue {
            const auto& field = object.*pointer;
            using F = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<F, bool>)
                return static_cast<int64_t>(field ? 1 : 0);
            else if constexpr (std::is_same_v<F, std::optional<std::string>>)
                return field ? tools::SqlValue(*field) : tools::SqlValue(nullptr);
            else if constexpr (std::is_same_v<F, platform::Date>)
                return field.secondsSince1970;
            else
                return field;
        },
        member);
}

template <class T>
void Record::bind(const T& object, const Member<T>& member, tools::SqlBinder& binder, int parameter) {
    std::visit(
        [&](auto pointer) {
            const auto& field = object.*pointer;
            using F = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<F, bool>)
                binder.integer(parameter, field ? 1 : 0);
            else if constexpr (std::is_same_v<F, std::optional<std::string>>)
                field ? binder.text(parameter, *field) : binder.null(parameter);
            else if constexpr (std::is_same_v<F, platform::Date>)
                binder.real(parameter, field.secondsSince1970);
            else if constexpr (std::is_same_v<F, std::string>)
                binder.text(parameter, field);
            else if constexpr (std::is_same_v<F, int64_t>)
                binder.integer(parameter, field);
            else
                binder.real(parameter, field);
        },
        member);
}

template <class T>
void Record::set(T& object, const Member<T>& member, const tools::SqlValue& value) {
    const tools::SqlRow row({value});
    std::visit(
        [&](auto pointer) {
            auto& field = object.*pointer;
            using F = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<F, double>)
                field = row.real(0);
            else if constexpr (std::is_same_v<F, int64_t>)
                field = row.integer(0);
            else if constexpr (std::is_same_v<F, bool>)
                field = row.integer(0) != 0;
            else if constexpr (std::is_same_v<F, std::string>)
                field = row.text(0);
            else if constexpr (std::is_same_v<F, std::optional<std::string>>)
                field = row.isNull(0) ? std::nullopt : std::optional<std::string>(row.text(0));
            else
                field = platform::Date{row.real(0)};
        },
        member);
}

template <class T>
std::optional<T> Record::find(const std::string& id) {
    std::optional<T> found;
    findRow(T::recordClass(), id, &loadFound<T>, &found);
    return found;
}

template <class T>
std::optional<T> Record::find_by(const std::string& property, const nlohmann::json& value) {
    std::optional<T> found;
    findRowBy(T::recordClass(), property, value, &loadFound<T>, &found);
    return found;
}

template <class T>
std::vector<T> Record::all() {
    std::vector<T> records;
    allRows(
        T::recordClass(),
        [](const tools::SqlRow& row, void* context) {
            auto& list = *static_cast<std::vector<T>*>(context);
            list.emplace_back().load(row);
        },
        &records);
    return records;
}

template <class T>
int64_t Record::count() {
    return countRows(T::recordClass());
}

}  // namespace telemetry
