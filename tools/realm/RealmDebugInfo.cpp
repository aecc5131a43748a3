/*
 * Converts between debug-info records and their table rows, in both directions, and loads one
 * record by id. Building a row copies the bookkeeping out of the record and takes its JSON text;
 * loading opens a store for the call and hands the found row to the same row-to-record converter.
 * Errors raised or caught here leave as RealmDebugInfo exceptions, a caught cause kept as text in
 * the reason.
 */
#include "tools/realm/RealmDebugInfo.h"

#include "tools/debuginfo/DebugInfo.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include <nlohmann/json.hpp>

namespace tools {

namespace {

ToolsExceptions realmDebugInfoFailure(const std::string& reason) { return ToolsExceptions(ToolsExceptions::RealmDebugInfo, reason); }

}  // namespace

RealmDebugInfo RealmDebugInfo::createRealmDebugInfo(const DebugInfo* fromDebugInfo, std::optional<int64_t> withId) {
    if (!fromDebugInfo) throw realmDebugInfoFailure("debugInfo cannot be nil.");
    if (!withId) throw realmDebugInfoFailure("id must not be nil.");
    RealmDebugInfo row;
    row.id = *withId;
    row.attempts = fromDebugInfo->thisAttempts();
    row.nextAttempt = fromDebugInfo->thisNextAttempt();
    row.userId = fromDebugInfo->thisUserId();
    row.timeStamp = fromDebugInfo->thisTimeStamp();
    row.token = fromDebugInfo->thisToken();
    // A record without a status is accepted and leaves the row's status at its empty default,
    // whereas missing JSON text below is an error.
    if (auto status = fromDebugInfo->thisStatus()) row.status = rawValue(*status);
    auto json = fromDebugInfo->thisJsonData();
    if (!json) throw realmDebugInfoFailure("jsonData cannot be nil.");
    row.jsonData = std::move(*json);
    return row;
}

std::shared_ptr<DebugInfo> RealmDebugInfo::createDebugInfo(const RealmDebugInfo* fromRealmDebugInfo) {
    if (!fromRealmDebugInfo) throw realmDebugInfoFailure("realmDebugInfo cannot be nil.");
    try {
        return std::make_shared<DebugInfo>(*fromRealmDebugInfo);
    } catch (...) {
        throw realmDebugInfoFailure("Failed to convert realm type with error " + ToolsExceptions::describe(std::current_exception()) + ".");
    }
}

std::shared_ptr<DebugInfo> RealmDebugInfo::createDebugInfoFromDb(std::optional<int64_t> withId) {
    if (!withId) throw realmDebugInfoFailure("id cannot be nil.");
    try {
        RealmDatabaseManager store;
        // The lambda runs only for a found row; otherwise the optional stays empty and becomes a
        // null pointer. An error in the lambda is wrapped by the store first, then again by the
        // catch below.
        auto found = store.getDebugInfo(withId, [](const RealmDebugInfo& row) { return createDebugInfo(&row); });
        return found ? *found : nullptr;
    } catch (...) {
        throw realmDebugInfoFailure("Failed to create object from dbrecord with error " + ToolsExceptions::describe(std::current_exception()) +
                      ".");
    }
}

}  // namespace tools
