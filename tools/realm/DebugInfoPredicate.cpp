/*
 * Turns a column and a comparison into the condition that countRecordsOfDebugInfo appends after
 * WHERE, with value() bound to its placeholder.
 */
#include "tools/realm/DebugInfoPredicate.h"

namespace tools {

std::string DebugInfoPredicate::sql() const {
    // A column added to the enum without a case here would silently filter on id; the operator
    // below falls back to "=" likewise.
    const char* column = "id";
    switch (column_) {
        case Column::id: column = "id"; break;
        case Column::attempts: column = "attempts"; break;
        case Column::jsonData: column = "jsonData"; break;
        case Column::nextAttempt: column = "nextAttempt"; break;
        case Column::status: column = "status"; break;
        case Column::timeStamp: column = "timeStamp"; break;
        case Column::userId: column = "userId"; break;
    }
    const char* op = "=";
    switch (comparison_) {
        case Comparison::equal: op = "="; break;
        case Comparison::notEqual: op = "<>"; break;
        case Comparison::less: op = "<"; break;
        case Comparison::lessOrEqual: op = "<="; break;
        case Comparison::greater: op = ">"; break;
        case Comparison::greaterOrEqual: op = ">="; break;
    }
    // Column::attempts with Comparison::less gives "attempts < ?", so callers bind exactly one
    // value.
    return std::string(column) + " " + op + " ?";
}

}  // namespace tools
