#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tools {

class DebugInfo;

// One row of the debug-info record table "RealmDebugInfo": the upload bookkeeping as columns and
// the whole record as its JSON text. Every column is required; a fresh row holds the defaults.
// The converters between row and record throw ToolsExceptions RealmDebugInfo.
struct RealmDebugInfo {
    int64_t id = 0;  // primary key
    int64_t attempts = 0;
    std::string jsonData;
    std::string nextAttempt;
    std::string status;  // a TransmissionStatus raw value
    std::string timeStamp;
    std::string userId;
    // Random, made with the record: what its accepted mark names. Empty on a row from before tokens.
    std::string token;

    static const char* primaryKey() { return "id"; }
    bool operator==(const RealmDebugInfo&) const = default;

    // A new row, not yet stored, under `withId` (the record's own id is not read), carrying the
    // JSON text built now from the record's fields.
    static RealmDebugInfo createRealmDebugInfo(const DebugInfo* fromDebugInfo, std::optional<int64_t> withId);
    static std::shared_ptr<DebugInfo> createDebugInfo(const RealmDebugInfo* fromRealmDebugInfo);
    // The stored record with this id, looked up through a store opened for this call; absent
    // when no row has it.
    static std::shared_ptr<DebugInfo> createDebugInfoFromDb(std::optional<int64_t> withId);
};

}  // namespace tools
