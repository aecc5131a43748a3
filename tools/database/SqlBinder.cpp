/*
 * Passes each parameter straight to the SQLiteCpp statement and counts the calls. The count rises
 * before the bind, so a call whose bind throws is counted too.
 */
#include "tools/database/SqlBinder.h"

#include <variant>

#include <SQLiteCpp/Statement.h>

namespace tools {

void SqlBinder::null(int index) {
    ++bound_;
    statement_.bind(index);
}

void SqlBinder::integer(int index, int64_t value) {
    ++bound_;
    statement_.bind(index, value);
}

void SqlBinder::real(int index, double value) {
    ++bound_;
    statement_.bind(index, value);
}

void SqlBinder::text(int index, const std::string& value) {
    ++bound_;
    // SQLite is given only a pointer to the characters, so the string must also stay unchanged
    // until the run ends.
    statement_.bindNoCopy(index, value);
}

void SqlBinder::value(int index, const SqlValue& value) {
    ++bound_;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // bind() without a value binds NULL.
            if constexpr (std::is_same_v<T, std::nullptr_t>)
                statement_.bind(index);
            else if constexpr (std::is_same_v<T, int64_t>)
                statement_.bind(index, static_cast<int64_t>(v));
            else
                statement_.bind(index, v);  // a text is copied
        },
        value);
}

}  // namespace tools
