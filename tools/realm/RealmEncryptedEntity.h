#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tools {

class EncryptedEntity;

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

    // Conversions between the row and the record; failures are ToolsExceptions RealmEncryptedEntity.
    // A record made from a row opens its own store handle. Absent inputs are null pointers.
    static std::shared_ptr<EncryptedEntity> createEncryptedEntity(const RealmEncryptedEntity* from);
    // The record stored under the id, through a handle of its own; null when none is stored.
    static std::shared_ptr<EncryptedEntity> createEncryptedEntityFromDb(std::optional<int32_t> id);
    // The record's values as a row; an absent next attempt is stored as "0".
    static RealmEncryptedEntity createRealmEncryptedEntity(const EncryptedEntity* from);
    bool operator==(const RealmEncryptedEntity&) const = default;
};

}  // namespace tools
