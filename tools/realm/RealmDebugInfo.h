#pragma once
#include <cstdint>
#include <string>

namespace tools {

// One row of the debug-info record table "RealmDebugInfo": the upload bookkeeping as columns and
// the whole record as its JSON text. Every column is required; a fresh row holds the defaults.
struct RealmDebugInfo {
    int64_t id = 0;  // primary key
    int64_t attempts = 0;
    std::string jsonData;
    std::string nextAttempt;
    std::string status;  // a TransmissionStatus raw value
    std::string timeStamp;
    std::string userId;

    static const char* primaryKey() { return "id"; }
    bool operator==(const RealmDebugInfo&) const = default;
};

}  // namespace tools
