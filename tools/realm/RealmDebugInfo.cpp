#include "tools/realm/RealmDebugInfo.h"

#include "tools/debuginfo/DebugInfo.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/vocabulary/ToolsExceptions.h"
#include <nlohmann/json.hpp>

namespace tools {

namespace {

ToolsExceptions failure(const std::string& reason) { return ToolsExceptions(ToolsExceptions::RealmDebugInfo, reason); }

}  // namespace

RealmDebugInfo RealmDebugInfo::createRealmDebugInfo(const DebugInfo* fromDebugInfo, std::optional<int64_t> withId) {
    if (!fromDebugInfo) throw failure("debugInfo cannot be nil.");
    if (!withId) throw failure("id must not be nil.");
    RealmDebugInfo row;
    row.id = *withId;
    row.attempts = fromDebugInfo->thisAttempts();
    row.nextAttempt = fromDebugInfo->thisNextAttempt();
    row.userId = fromDebugInfo->thisUserId();
    row.timeStamp = fromDebugInfo->thisTimeStamp();
    if (auto status = fromDebugInfo->thisStatus()) row.status = rawValue(*status);
    auto json = fromDebugInfo->thisJsonData();
    if (!json) throw failure("jsonData cannot be nil.");
    row.jsonData = std::move(*json);
    return row;
}

std::shared_ptr<DebugInfo> RealmDebugInfo::createDebugInfo(const RealmDebugInfo* fromRealmDebugInfo) {
    if (!fromRealmDebugInfo) throw failure("realmDebugInfo cannot be nil.");
    try {
        return std::make_shared<DebugInfo>(*fromRealmDebugInfo);
    } catch (...) {
        throw failure("Failed to convert realm type with error " + ToolsExceptions::describe(std::current_exception()) + ".");
    }
}

std::shared_ptr<DebugInfo> RealmDebugInfo::createDebugInfoFromDb(std::optional<int64_t> withId) {
    if (!withId) throw failure("id cannot be nil.");
    try {
        RealmDatabaseManager store;
        auto found = store.getDebugInfo(withId, [](const RealmDebugInfo& row) { return createDebugInfo(&row); });
        return found ? *found : nullptr;
    } catch (...) {
        throw failure("Failed to create object from dbrecord with error " + ToolsExceptions::describe(std::current_exception()) +
                      ".");
    }
}

}  // namespace tools
