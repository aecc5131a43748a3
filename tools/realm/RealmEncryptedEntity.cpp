/*
 * Turns encrypted upload rows into records and back, and loads a record by its id. The lookup
 * opens a store for the call and passes the row it finds through the same converter that callers
 * can use directly, so both paths build the record alike. Null or absent inputs are refused before
 * the try blocks, which keeps their reasons free of the wrapping text.
 */
#include "tools/realm/RealmEncryptedEntity.h"

#include "tools/entities/EncryptedEntity.h"
#include "tools/realm/RealmDatabaseManager.h"
#include "tools/vocabulary/ToolsExceptions.h"

namespace tools {

namespace {

ToolsExceptions rowError(const std::string& reason) { return ToolsExceptions(ToolsExceptions::RealmEncryptedEntity, reason); }

// Call it only inside a catch block, since it describes the exception being handled at that
// moment.
std::string realmEncryptedEntityCaught() { return ToolsExceptions::describe(std::current_exception()); }

}  // namespace

std::shared_ptr<EncryptedEntity> RealmEncryptedEntity::createEncryptedEntity(const RealmEncryptedEntity* from) {
    if (!from) throw rowError("realmEncryptedEntity cannot be nil.");
    try {
        return std::make_shared<EncryptedEntity>(*from);
    } catch (...) {
        throw rowError("Failed to convert realm type with error " + realmEncryptedEntityCaught() + ".");
    }
}

std::shared_ptr<EncryptedEntity> RealmEncryptedEntity::createEncryptedEntityFromDb(std::optional<int32_t> id) {
    if (!id) throw rowError("id cannot be nil.");
    try {
        RealmDatabaseManager store;
        auto found = store.getEncryptedEntity(id, [](const RealmEncryptedEntity& row) { return createEncryptedEntity(&row); });
        return found ? *found : nullptr;
    } catch (...) {
        throw rowError("Failed to create encrypted entity with error " + realmEncryptedEntityCaught() + ".");
    }
}

// The key comes from the record itself, not from a separate argument as for debug-info rows, so
// the row keeps whatever id the record holds.
RealmEncryptedEntity RealmEncryptedEntity::createRealmEncryptedEntity(const EncryptedEntity* from) {
    if (!from) throw rowError("encryptedEntity must not be nil.");
    RealmEncryptedEntity row;
    row.id = from->thisId();
    row.attempts = from->thisAttempts();
    row.data = from->thisData();
    row.nextAttempt = from->thisNextAttempt();
    row.parentId = from->thisParentId();
    row.secret = from->thisSecret();
    row.status = rawValue(from->thisStatus());
    row.timeStamp = from->thisTimeStamp();
    row.userId = from->thisUserId();
    return row;
}

}  // namespace tools
