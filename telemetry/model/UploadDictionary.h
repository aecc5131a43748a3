#pragma once
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "telemetry/model/Record.h"
#include "tools/database/SqlRow.h"
#include "tools/extensions/NumberText.h"

namespace telemetry::uploadDictionary {

// Where a stored property sits in a row read with `type`'s selectSql() (the id comes first).
inline std::size_t rowIndex(const Record::Class& type, const char* property) { return *type.columnIndex(property) + 1; }

// One entry of an upload dictionary, read from a row.
struct Entry {
    std::string key;
    std::size_t column;
    std::string (*text)(const tools::SqlRow&, std::size_t);
};

inline std::string realText(const tools::SqlRow& row, std::size_t at) { return tools::NumberText::format(row.real(at)); }
inline std::string integerText(const tools::SqlRow& row, std::size_t at) { return std::to_string(row.integer(at)); }
inline std::string plainText(const tools::SqlRow& row, std::size_t at) { return row.text(at); }

// In the order of the dictionary's keys, the order a map gives them.
inline std::vector<Entry> sorted(std::vector<Entry> entries) {
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    return entries;
}

inline void write(Record::JsonWriter& writer, const std::vector<Entry>& entries, const tools::SqlRow& row) {
    writer.beginObject();
    for (const auto& entry : entries) {
        writer.key(entry.key);
        writer.string(entry.text(row, entry.column));
    }
    writer.endObject();
}

}  // namespace telemetry::uploadDictionary
