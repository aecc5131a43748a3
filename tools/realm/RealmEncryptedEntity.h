#pragma once
#include <cstdint>
#include <string>

namespace tools {

// One row of the encrypted upload record table "RealmEncryptedEntity". Every column is required;
// a fresh row holds the column defaults.
struct RealmEncryptedEntity {
    int32_t id = 0;  // primary key
    int64_t attempts = 0;
    std::string data;
    std::string nextAttempt;
    int32_t parentId = 0;
    std::string timeStamp;
    std::string secret;
    std::string status;  // a TransmissionStatus raw value
    std::string userId;

    static const char* primaryKey() { return "id"; }
    bool operator==(const RealmEncryptedEntity&) const = default;
};

}  // namespace tools
